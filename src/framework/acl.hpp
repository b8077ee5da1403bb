#pragma once
// Access control of page commands: which window may call which "plugin:NAME|CMD" command, and the scopes that
// plugins test paths and addresses against. The application's own commands are not governed here.
//
// The grants arrive in the application context as data (AccessControl); compile() turns them into the form
// the framework checks on every invoke. An Authority is immutable once compiled and safe to read from any
// thread.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context.hpp"
#include "framework/error.hpp"

namespace framework::acl {

// Whether `text` matches the wildcard `pattern`: "?" is one character, "*" any run of characters. With
// `separator` set, "*" and "?" stop at it and "**" crosses it (paths); without, "*" crosses everything
// (labels, addresses).
bool glob_match(std::string_view pattern, std::string_view text, char separator = '\0');

// A window or web-view label pattern.
class LabelPattern {
  public:
    // Fails for an empty pattern or one holding a character that no label may hold.
    static std::expected<LabelPattern, Error> parse(std::string_view text);
    [[nodiscard]] bool matches(std::string_view label) const { return glob_match(text_, label); }
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    explicit LabelPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Reads a capability document into the context's resolved form:
//   {"capabilities": [{"windows": [...], "webviews": [...], "local": true, "permissions": ["plugin:a|b",
//   ...]}],
//    "scopes": {"PLUGIN": {"allow": [ENTRY...], "deny": [ENTRY...]}}}
// Every window pattern is parsed here, so a pattern that does not parse fails the context.
std::expected<AccessControl, Error> resolve(const nlohmann::json& capabilities);

class Authority {
  public:
    Authority() = default;  // grants nothing
    static std::expected<Authority, Error> compile(const AccessControl& access);

    // Whether a page of window `window` (web view `webview`), local or not, may call the core or plugin
    // command `command` (the whole name, "plugin:window|minimize"). The error is the answer to the page.
    [[nodiscard]] std::expected<void, std::string> check(std::string_view command, std::string_view window,
                                                         std::string_view webview, bool local) const;

  private:
    struct Grant {
        std::string command;
        std::vector<LabelPattern> windows;
        std::vector<LabelPattern> webviews;
        bool local = true;
    };
    std::vector<Grant> grants_;
};

// The answer to a refused command.
std::string not_allowed(std::string_view command);

}  // namespace framework::acl
