/*
 * Lets the page hand an address to the desktop's default handler, filtered by glob patterns from
 * the application's "opener" scope. setup() fills the allow and deny lists once. handle() then
 * checks each "open_url" request against them before calling the handler from OpenerOptions. With
 * link handling on, page_script() adds a click listener that turns qualifying link clicks into the
 * same "open_url" command, so both routes pass the same scope check.
 */
#include "framework/plugins/opener.hpp"

#include "framework/acl.hpp"

namespace framework {

namespace {

// A primary click on a link that would open a new browsing context (or is clicked with Ctrl or Shift) and
// leads to another origin by http:, https:, mailto: or tel: never leaves the window: the page cancels it and
// the opener takes the address (its scope still decides). Clicks the page handled itself are left alone.
constexpr std::string_view kLinkScript = R"JS((function () {
  "use strict";
  var native = window.__VANTORLIX__;
  if (!native) return;
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var node = event.target;
    while (node && node.nodeType !== 1) node = node.parentNode;
    var link = node && node.closest ? node.closest("a[href], area[href]") : null;
    if (!link) return;
    var target = (link.getAttribute("target") || "").trim().toLowerCase();
    var newContext = target !== "" && target !== "_self" && target !== "_parent" && target !== "_top";
    if (!newContext && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (e) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0 || url.origin === window.location.origin) return;
    event.preventDefault();
    native.invoke("plugin:opener|open_url", { url: url.href }).catch(function (error) {
      console.error(error);
    });
  });
})();)JS";

class OpenerPlugin final : public Plugin {
  public:
    explicit OpenerPlugin(OpenerOptions options) : options_(std::move(options)) {}

    [[nodiscard]] std::string_view name() const override { return "opener"; }

    std::expected<void, Error> setup(const AppHandle& app, const nlohmann::json& /*settings*/) override {
        const auto scope = app.scope("opener");
        // Both lists are read from the same scope object, and the first letter of the kind picks
        // the list. A scope that is not an object, or that lacks a kind, leaves that list empty.
        for (const char* kind : {"allow", "deny"}) {
            if (!scope.is_object() || !scope.contains(kind)) continue;
            for (const auto& entry : scope[kind]) {
                // An entry that is not an object with a text "url" fails the whole setup, because
                // contains() answers false on anything that is not an object.
                if (!entry.contains("url") || !entry["url"].is_string())
                    return std::unexpected(Error("an opener scope entry names no \"url\""));
                (kind[0] == 'a' ? allow_ : deny_).push_back(entry["url"].get<std::string>());
            }
        }
        return {};
    }

    // Returns false only for commands other than "open_url". Once that command is recognised,
    // every outcome is answered through invoke and reported as handled.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command != "open_url") return false;
        auto url = read_string(invoke, "url");
        if (!url) {
            std::move(invoke).reject(url.error());
            return true;
        }
        if (!allowed(*url)) {
            std::move(invoke).reject("Not allowed to open url " + *url);
            return true;
        }
        // The handler runs only after the scope check has passed, and its error text goes back to
        // the page unchanged.
        if (auto opened = options_.handler(*url); !opened) {
            std::move(invoke).reject(opened.error());
            return true;
        }
        std::move(invoke).resolve(nullptr);
        return true;
    }

    // With handle_links off, no script is added, and only explicit open_url calls reach the
    // plugin.
    [[nodiscard]] std::string page_script() const override {
        return options_.handle_links ? std::string(kLinkScript) : std::string();
    }

  private:
    [[nodiscard]] bool allowed(const std::string& url) const {
        const auto matches = [&](const std::string& pattern) { return acl::glob_match(pattern, url); };
        return std::ranges::any_of(allow_, matches) && std::ranges::none_of(deny_, matches);
    }

    OpenerOptions options_;
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) {
    return std::make_unique<OpenerPlugin>(std::move(options));
}

}  // namespace framework
