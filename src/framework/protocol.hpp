#pragma once
// The page <-> native protocol: the application's origin, the script installed before any page script, and
// the shapes of the messages in both directions.
//
// Page -> native: {"cmd": NAME, "args": OBJECT, "reply": N} or {"cmd": NAME, "bytes": BASE64, "reply": N}.
// Native -> page: __VANTORLIX__.dispatch([...]) with items {"reply": N, "ok"|"err": VALUE} and
// {"event": NAME, "id": LISTENER_ID, "payload": VALUE}, in the order they happened.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"

namespace framework::protocol {

inline constexpr std::string_view kScheme = "vantorlix";
inline constexpr std::string_view kOrigin = "vantorlix://localhost";
// The name pages post their messages to (window.webkit.messageHandlers.NAME).
inline constexpr std::string_view kMessageHandler = "vantorlix";

// The address of a page of the asset table ("index.html" -> "vantorlix://localhost/index.html").
std::string page_url(std::string_view page);

// Whether a document at `uri` belongs to the application's own origin.
bool is_app_origin(std::string_view uri);

// The script that defines the frozen global __VANTORLIX__ for a page of window `label`.
std::string init_script(std::string_view window_label);

// The script that hands one batch to the page.
std::string dispatch_script(std::string_view items);

// One decoded page message.
struct Message {
    std::string cmd;
    Args args;
};
struct ParsedMessage {
    std::optional<std::uint64_t> reply;           // absent: the message cannot be answered at all
    std::expected<Message, std::string> message;  // the error is answered to `reply`
};
ParsedMessage parse_message(std::string_view body);

std::expected<Bytes, std::string> decode_base64(std::string_view text);

// Protocol items, written as JSON text. Strings that are not UTF-8 are replaced in replies (a reply must
// always reach the page) and refused in events.
std::string reply_item(std::uint64_t reply, bool ok, const nlohmann::json& value);
// The payload is written once and shared by every listener's item.
std::expected<std::string, std::string> write_payload(const nlohmann::json& payload);
std::string event_item(std::string_view event, std::uint64_t listener, std::string_view written_payload);

}  // namespace framework::protocol
