/*
 * Builds and enforces command permissions from a capabilities JSON document. resolve checks the
 * document's shape and flattens each capability into one grant per permitted command, carrying its
 * window and webview pattern texts and its local flag. It also gathers per-plugin allow and deny
 * scope entries, and any shape fault becomes an Error naming the JSON path. Authority::compile
 * turns grants into typed records with parsed label patterns, which check then searches for each
 * command call.
 */
#include "framework/acl.hpp"

#include <algorithm>

namespace framework::acl {

namespace {

using nlohmann::json;

bool glob_from(std::string_view p, std::string_view t, char sep) {
    // Iterative matching with one backtrack point per star kind keeps this linear-ish and free of recursion
    // depth limits for long paths.
    std::size_t pi = 0;
    std::size_t ti = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    bool star_crosses = false;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            const bool dbl = pi + 1 < p.size() && p[pi + 1] == '*';
            star_crosses = sep == '\0' || dbl;
            pi += dbl ? 2 : 1;
            star_p = pi;
            star_t = ti;
            continue;
        }
        if (pi < p.size() && (p[pi] == t[ti] || (p[pi] == '?' && (sep == '\0' || t[ti] != sep)))) {
            ++pi;
            ++ti;
            continue;
        }
        if (star_p != std::string_view::npos && (star_crosses || t[star_t] != sep)) {
            pi = star_p;
            ti = ++star_t;
            continue;
        }
        return false;
    }
    // Trailing stars match an empty rest, so "a*" matches "a".
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

// Errors read as the JSON path plus the fault, for example "capabilities[0].windows: missing". A
// value that is not an object fails before any lookup.
const json& field(const json& object, std::string_view key, std::string_view where) {
    if (!object.is_object()) throw Error(std::string(where) + ": expected an object");
    auto found = object.find(key);
    if (found == object.end()) throw Error(std::string(where) + "." + std::string(key) + ": missing");
    return *found;
}

std::vector<std::string> strings(const json& value, const std::string& where) {
    if (!value.is_array()) throw Error(where + ": expected an array");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) throw Error(where + ": expected strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The first pattern string that does not parse aborts the whole call with its path and the parse
// message.
std::vector<LabelPattern> patterns(const json& value, const std::string& where) {
    std::vector<LabelPattern> out;
    for (const auto& text : strings(value, where)) {
        auto pattern = LabelPattern::parse(text);
        if (!pattern) throw Error(where + ": " + pattern.error().message);
        out.push_back(std::move(*pattern));
    }
    return out;
}

// A valid name is "plugin:" then two non-empty parts split by exactly one '|'. "plugin:fs|read"
// passes; "plugin:fs|", "plugin:|x" and "plugin:a|b|c" fail.
bool is_command_name(std::string_view name) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) return false;
    auto rest = name.substr(kPrefix.size());
    auto bar = rest.find('|');
    return bar != std::string_view::npos && bar > 0 && bar + 1 < rest.size() &&
           rest.find('|', bar + 1) == std::string_view::npos;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, char separator) {
    return glob_from(pattern, text, separator);
}

std::expected<LabelPattern, Error> LabelPattern::parse(std::string_view text) {
    // The check is per byte, so any non-ASCII byte is refused, and the error names the first
    // offending character.
    if (text.empty()) return std::unexpected(Error("an empty window pattern"));
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_' || c == '*' || c == '?';
        if (!ok) {
            return std::unexpected(Error("the window pattern \"" + std::string(text) +
                                         "\" holds the character '" + std::string(1, c) +
                                         "', which no label may hold"));
        }
    }
    return LabelPattern(std::string(text));
}

std::expected<AccessControl, Error> resolve(const json& capabilities) {
    try {
        AccessControl access;
        const json& list = field(capabilities, "capabilities", "capabilities");
        if (!list.is_array()) throw Error("capabilities.capabilities: expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = "capabilities[" + std::to_string(i) + "]";
            const json& capability = list[i];
            auto windows = patterns(field(capability, "windows", where), where + ".windows");
            // webviews is optional and defaults to no patterns; windows, local and permissions are
            // required.
            auto webviews = patterns(capability.value("webviews", json::array()), where + ".webviews");
            const json& local = field(capability, "local", where);
            if (!local.is_boolean()) throw Error(where + ".local: expected a boolean");
            // The patterns are parsed here only to validate them. Each grant stores their texts,
            // and compile parses those texts again.
            json window_texts = json::array();
            for (const auto& w : windows)
                window_texts.push_back(w.text());
            json webview_texts = json::array();
            for (const auto& w : webviews)
                webview_texts.push_back(w.text());
            for (const auto& command :
                 strings(field(capability, "permissions", where), where + ".permissions")) {
                if (!is_command_name(command)) {
                    throw Error(where + ".permissions: \"" + command + "\" is not a plugin command name");
                }
                access.grants.push_back({{"command", command},
                                         {"windows", window_texts},
                                         {"webviews", webview_texts},
                                         {"local", local.get<bool>()}});
            }
        }
        // scopes is optional, and each plugin's allow and deny lists default to empty. Only
        // entries that are objects of exactly one key are accepted, and they are copied unchanged.
        const json& scopes = capabilities.value("scopes", json::object());
        if (!scopes.is_object()) throw Error("capabilities.scopes: expected an object");
        for (const auto& [plugin, scope] : scopes.items()) {
            const std::string where = "capabilities.scopes." + plugin;
            json resolved = {{"allow", json::array()}, {"deny", json::array()}};
            for (const char* kind : {"allow", "deny"}) {
                const json& entries = scope.value(kind, json::array());
                if (!entries.is_array()) throw Error(where + "." + kind + ": expected an array");
                for (const auto& entry : entries) {
                    if (!entry.is_object() || entry.size() != 1) {
                        throw Error(where + "." + kind + ": each entry is an object of one key");
                    }
                    resolved[kind].push_back(entry);
                }
            }
            access.scopes[plugin] = std::move(resolved);
        }
        return access;
    } catch (const Error& e) {
        return std::unexpected(e);
    }
}

std::expected<Authority, Error> Authority::compile(const AccessControl& access) {
    try {
        Authority authority;
        // Grants are re-checked here rather than trusted. A missing webviews defaults to none and
        // a missing local to true. JSON type errors, such as a non-boolean local, become Errors.
        if (!access.grants.is_array()) throw Error("grants: expected an array");
        for (const auto& grant : access.grants) {
            Grant compiled;
            const json& command = field(grant, "command", "grant");
            if (!command.is_string()) throw Error("grant.command: expected a string");
            compiled.command = command.get<std::string>();
            compiled.windows = patterns(field(grant, "windows", "grant"), "grant.windows");
            compiled.webviews = patterns(grant.value("webviews", json::array()), "grant.webviews");
            compiled.local = grant.value("local", true);
            authority.grants_.push_back(std::move(compiled));
        }
        return authority;
    } catch (const Error& e) {
        return std::unexpected(e);
    } catch (const json::exception& e) {
        return std::unexpected(Error(e.what()));
    }
}

// A grant allows the call when it names the command exactly and its locality fits; a grant marked
// local admits only local callers. It must also have a window pattern matching the window label,
// or a webview pattern matching the webview label.
std::expected<void, std::string> Authority::check(std::string_view command, std::string_view window,
                                                  std::string_view webview, bool local) const {
    const bool allowed = std::ranges::any_of(grants_, [&](const Grant& grant) {
        if (grant.command != command || (grant.local && !local)) return false;
        const auto matches = [](const std::vector<LabelPattern>& list, std::string_view label) {
            return std::ranges::any_of(list, [&](const LabelPattern& p) { return p.matches(label); });
        };
        return matches(grant.windows, window) || matches(grant.webviews, webview);
    });
    if (allowed) return {};
    return std::unexpected(not_allowed(command));
}

// Every refusal gets the same text, carrying only the command name.
std::string not_allowed(std::string_view command) {
    return "Command " + std::string(command) + " not allowed";
}

}  // namespace framework::acl
