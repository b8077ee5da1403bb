/*
 * Builds the text that crosses between page and native code. Going out, init_script fills the
 * placeholders of the page script, and dispatch_script wraps a batch of items that reply_item and
 * event_item wrote as JSON. Coming in, parse_message checks a posted message and turns its "args",
 * or its "bytes" through decode_base64, into a Message.
 */
#include "framework/protocol.hpp"

#include <array>

namespace framework::protocol {

std::string page_url(std::string_view page) {
    std::string url(kOrigin);
    if (!page.starts_with('/')) url += '/';
    // The page server answers the root with the page frame: opening the frame there puts the interface's
    // router at "/", its first route.
    if (page == "index.html" || page == "/index.html") return url;
    url.append(page);
    return url;
}

bool is_app_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return false;
    auto rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

// Installed at document start in the top frame of the application's pages. Replies settle the promise of
// their reply number; events go to the callback that "plugin:event|listen" registered for the listener id, so
// the script remembers which handler each listener id belongs to.
constexpr std::string_view kInitScript = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VANTORLIX__")) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["@HANDLER@"];
  var nextReply = 1;
  var nextCallback = 1;
  var pending = new Map();
  var callbacks = new Map();
  var listeners = new Map();

  function toBase64(data) {
    var bytes = data instanceof ArrayBuffer ? new Uint8Array(data)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var reply = nextReply++;
      var message;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        message = { cmd: cmd, bytes: toBase64(args), reply: reply };
      } else {
        message = { cmd: cmd, args: args === undefined ? {} : args, reply: reply };
      }
      pending.set(reply, { resolve: resolve, reject: reject, cmd: cmd, args: args });
      try {
        handler.postMessage(JSON.stringify(message));
      } catch (e) {
        pending.delete(reply);
        reject(String(e));
      }
    });
  }

  function settle(item) {
    var call = pending.get(item.reply);
    if (call === undefined) return;
    pending.delete(item.reply);
    if (Object.prototype.hasOwnProperty.call(item, "err")) {
      call.reject(item.err);
      return;
    }
    if (call.cmd === "plugin:event|listen" && call.args) {
      listeners.set(item.ok, call.args.handler);
    } else if (call.cmd === "plugin:event|unlisten" && call.args) {
      listeners.delete(call.args.eventId);
    }
    call.resolve(item.ok);
  }

  function deliver(item) {
    var fn = callbacks.get(listeners.get(item.id));
    if (fn !== undefined) fn({ event: item.event, id: item.id, payload: item.payload });
  }

  var api = {
    invoke: invoke,
    callback: function (fn) {
      var id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    uncallback: function (id) {
      callbacks.delete(id);
    },
    dispatch: function (items) {
      for (var i = 0; i < items.length; i++) {
        var item = items[i];
        try {
          if (Object.prototype.hasOwnProperty.call(item, "reply")) settle(item);
          else deliver(item);
        } catch (e) {
          console.error(e);
        }
      }
    },
    pathSeparator: "/",
    windowLabel: @LABEL@
  };
  Object.defineProperty(window, "__VANTORLIX__", {
    value: Object.freeze(api), writable: false, enumerable: false, configurable: false
  });
})();
)JS";

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again and the loop always ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Writes invalid UTF-8 as U+FFFD instead of throwing.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

std::string init_script(std::string_view window_label) {
    std::string script(kInitScript);
    replace_all(script, "@HANDLER@", kMessageHandler);
    // The label is written as a JSON string, quotes included, so it becomes a JavaScript string
    // literal whatever it holds; the handler name goes in as it stands, between quotes already in
    // the script.
    replace_all(script, "@LABEL@", nlohmann::json(window_label).dump(-1, ' ', false, kReplace));
    return script;
}

std::string dispatch_script(std::string_view items) {
    // The guard turns the call into a no-op on a page where the global was never defined.
    std::string script = "window.__VANTORLIX__ && window.__VANTORLIX__.dispatch(";
    script.append(items).append(");");
    return script;
}

std::expected<Bytes, std::string> decode_base64(std::string_view text) {
    constexpr auto kTable = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < kAlphabet.size(); ++i)
            t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
        return t;
    }();
    // Only padded input is accepted; the empty string decodes to no bytes.
    if (text.size() % 4 != 0) return std::unexpected("invalid base64 length");
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            bool last_group = i + 4 == text.size();
            // '=' counts as padding only in the final group, at the third or fourth position, and
            // at the third only when the fourth is '=' too; an '=' anywhere else is an invalid
            // character, so "TQ=A" fails.
            if (c == '=' && last_group && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                v[j] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::unexpected("invalid base64 padding");
            v[j] = kTable[static_cast<unsigned char>(c)];
            if (v[j] < 0) return std::unexpected("invalid base64 character");
        }
        // Four 6-bit values make 24 bits holding three bytes, and each '=' drops one byte from the
        // end, so "TQ==" yields a single byte.
        std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) |
                              (static_cast<std::uint32_t>(v[1]) << 12) |
                              (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

ParsedMessage parse_message(std::string_view body) {
    // Starts as the generic error with no reply: a return before the reply is read leaves the
    // message unanswerable, and one after it answers that reply with the error.
    ParsedMessage parsed{std::nullopt, std::unexpected(std::string("invalid invoke message"))};
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return parsed;
    auto reply = json.find("reply");
    // Only a non-negative integer is a reply number; a float, a negative number or a string leaves
    // the message without one.
    if (reply == json.end() || !reply->is_number_unsigned()) return parsed;
    parsed.reply = reply->get<std::uint64_t>();

    auto cmd = json.find("cmd");
    if (cmd == json.end() || !cmd->is_string()) return parsed;
    Message message{cmd->get<std::string>(), nlohmann::json::object()};
    // "bytes" is checked before "args", so a message carrying both is taken as bytes; with
    // neither, the args are an empty object, and "args" is taken as whatever JSON value it holds.
    if (auto bytes = json.find("bytes"); bytes != json.end()) {
        if (!bytes->is_string()) return parsed;
        auto decoded = decode_base64(bytes->get_ref<const std::string&>());
        if (!decoded) {
            parsed.message = std::unexpected("invalid invoke message: " + decoded.error());
            return parsed;
        }
        message.args = std::move(*decoded);
    } else if (auto args = json.find("args"); args != json.end()) {
        message.args = std::move(*args);
    }
    parsed.message = std::move(message);
    return parsed;
}

std::string reply_item(std::uint64_t reply, bool ok, const nlohmann::json& value) {
    // reply_item(7, false, "no") gives {"reply":7,"err":"no"}.
    std::string item = "{\"reply\":" + std::to_string(reply) + (ok ? ",\"ok\":" : ",\"err\":");
    item.append(value.dump(-1, ' ', false, kReplace)).append("}");
    return item;
}

std::expected<std::string, std::string> write_payload(const nlohmann::json& payload) {
    try {
        // The default error handler makes dump throw on invalid UTF-8, and that exception becomes
        // the error returned here.
        return payload.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string event_item(std::string_view event, std::uint64_t listener, std::string_view written_payload) {
    // Only the event name is written here; the payload text is appended unchanged. ("ready", 3,
    // "{}") gives {"event":"ready","id":3,"payload":{}}.
    std::string item = "{\"event\":" + nlohmann::json(event).dump(-1, ' ', false, kReplace);
    item.append(",\"id\":").append(std::to_string(listener)).append(",\"payload\":").append(written_payload);
    item.append("}");
    return item;
}

}  // namespace framework::protocol
