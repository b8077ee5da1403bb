/*
 * Turns the parsed launcher configuration JSON into the framework's ApplicationConfig and
 * PackageInformation, checking each value's type as it is read. Small typed readers either return
 * a value or call reject with a dotted path such as "config.windows[2].width" and a reason; the
 * resulting ValueError ends reading at the first bad value. Window objects are read through tables
 * that map configuration keys to WindowSettings members, and any unknown key is refused. The shell
 * plugin's open path is rewritten into an anchored pattern of one absolute folder.
 */
#include "app/config_reader.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context_error.hpp"
#include "framework/plugins/path.hpp"
#include "framework/semver.hpp"
#include "framework/url.hpp"

namespace vantorlix {

namespace {

using framework::WindowSettings;
using nlohmann::json;

// Every failure names the value and the reason; building the context adds where it was being built.

const json& member(const json& object, std::string_view key, const std::string& path) {
    // The parent is checked first, so a non-object is reported at its own path rather than as a
    // missing key.
    if (!object.is_object()) {
        reject(path, "expected an object");
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        // The path names the absent key, e.g. member(root, "icons", "config") reports
        // "config.icons" with the reason "missing".
        reject(path + "." + std::string(key), "missing");
    }
    return *found;
}

std::string text(const json& value, const std::string& path) {
    if (!value.is_string()) {
        reject(path, std::string("expected a string, found ") + value.type_name());
    }
    return value.get<std::string>();
}

std::string text_member(const json& object, std::string_view key, const std::string& path) {
    return text(member(object, key, path), path + "." + std::string(key));
}

std::optional<std::string> optional_text_member(const json& object, std::string_view key,
                                                const std::string& path) {
    // The key itself is still required: omitting it is an error, while writing null is accepted.
    const json& value = member(object, key, path);
    if (value.is_null()) {
        return std::nullopt;
    }
    return text(value, path + "." + std::string(key));
}

double number(const json& value, const std::string& path) {
    if (!value.is_number()) {
        reject(path, std::string("expected a number, found ") + value.type_name());
    }
    // Any JSON number, integer or floating, is accepted and read as a double.
    return value.get<double>();
}

bool boolean(const json& value, const std::string& path) {
    if (!value.is_boolean()) {
        reject(path, std::string("expected a boolean, found ") + value.type_name());
    }
    return value.get<bool>();
}

// "#rrggbb", as the page's style sheets write their colours.
framework::Color color(const json& value, const std::string& path) {
    const std::string written = text(value, path);
    // Exactly seven characters starting with '#'; shorthand "#abc" and "#rrggbbaa" with alpha are
    // refused.
    if (written.size() != 7 || written[0] != '#') {
        reject(path, "expected a colour written #rrggbb");
    }
    auto channel = [&](std::size_t at) {
        std::uint8_t level = 0;
        const char* first = written.data() + at;
        // Base-16 parsing of each two-digit pair, e.g. "#4f8cc9" gives red 0x4f=79, green
        // 0x8c=140, blue 0xc9=201.
        const auto [end, error] = std::from_chars(first, first + 2, level, 16);
        // A pair such as "4g" parses only its first digit without error, so the end position is
        // checked as well.
        if (error != std::errc() || end != first + 2) {
            reject(path, "expected a colour written #rrggbb");
        }
        return level;
    };
    return framework::Color{.red = channel(1), .green = channel(3), .blue = channel(5)};
}

// The window keys of the configuration. A key that is not listed is refused, so that a misspelt setting
// cannot silently leave the window with its ordinary value.
struct TextField {
    std::string_view key;
    // The WindowSettings member this key sets; window() assigns through it with .*.
    std::string WindowSettings::*member;
};
struct NumberField {
    std::string_view key;
    double WindowSettings::*member;
};
struct OptionalNumberField {
    std::string_view key;
    std::optional<double> WindowSettings::*member;
};
struct FlagField {
    std::string_view key;
    bool WindowSettings::*member;
};

// The JSON key "page" sets WindowSettings::url; the other two keys share their member's name.
constexpr TextField kTextFields[] = {
    {"label", &WindowSettings::label}, {"page", &WindowSettings::url}, {"title", &WindowSettings::title}};
constexpr NumberField kNumberFields[] = {{"width", &WindowSettings::width},
                                         {"height", &WindowSettings::height}};
// These accept null, which leaves the member as an empty optional.
constexpr OptionalNumberField kOptionalNumberFields[] = {
    {"x", &WindowSettings::x},
    {"y", &WindowSettings::y},
    {"minWidth", &WindowSettings::min_width},
    {"minHeight", &WindowSettings::min_height},
    {"maxWidth", &WindowSettings::max_width},
    {"maxHeight", &WindowSettings::max_height},
};
constexpr FlagField kFlagFields[] = {
    {"center", &WindowSettings::center},
    {"resizable", &WindowSettings::resizable},
    {"maximizable", &WindowSettings::maximizable},
    {"minimizable", &WindowSettings::minimizable},
    {"closable", &WindowSettings::closable},
    {"decorations", &WindowSettings::decorations},
    {"devtools", &WindowSettings::devtools},
    {"zoomHotkeys", &WindowSettings::zoom_hotkeys},
    {"dragDrop", &WindowSettings::drag_drop},
    {"visible", &WindowSettings::visible},
    {"focus", &WindowSettings::focus},
    {"fullscreen", &WindowSettings::fullscreen},
    {"maximized", &WindowSettings::maximized},
    {"transparent", &WindowSettings::transparent},
    {"alwaysOnTop", &WindowSettings::always_on_top},
    {"alwaysOnBottom", &WindowSettings::always_on_bottom},
    {"visibleOnAllWorkspaces", &WindowSettings::visible_on_all_workspaces},
    {"contentProtected", &WindowSettings::content_protected},
    {"skipTaskbar", &WindowSettings::skip_taskbar},
    {"shadow", &WindowSettings::shadow},
    {"incognito", &WindowSettings::incognito},
    {"useHttpsScheme", &WindowSettings::use_https_scheme},
};

template <typename Field>
const Field* field_named(std::span<const Field> fields, std::string_view key) {
    for (const auto& field : fields) {
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

WindowSettings window(const json& value, const std::string& path) {
    if (!value.is_object()) {
        reject(path, "expected an object");
    }
    WindowSettings settings;
    // Only keys present are assigned; each absent one keeps the value WindowSettings is
    // constructed with.
    for (const auto& [key, item] : value.items()) {
        const std::string item_path = path + "." + key;
        // The tables are tried in turn; a key found in none of them and not "backgroundColor" is
        // rejected below.
        if (const auto* f = field_named<TextField>(kTextFields, key)) {
            settings.*(f->member) = text(item, item_path);
        } else if (const auto* n = field_named<NumberField>(kNumberFields, key)) {
            settings.*(n->member) = number(item, item_path);
        } else if (const auto* o = field_named<OptionalNumberField>(kOptionalNumberFields, key)) {
            // For example "maxWidth": null leaves max_width empty, while "maxWidth": 800 stores
            // 800.0.
            settings.*(o->member) = item.is_null() ? std::nullopt : std::optional(number(item, item_path));
        } else if (const auto* b = field_named<FlagField>(kFlagFields, key)) {
            settings.*(b->member) = boolean(item, item_path);
        } else if (key == "backgroundColor") {
            settings.background_color = color(item, item_path);
        } else {
            reject(item_path, "not a window setting");
        }
    }
    return settings;
}

std::vector<std::string> texts(const json& value, const std::string& path) {
    if (!value.is_array()) {
        reject(path, std::string("expected an array, found ") + value.type_name());
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Each element's path carries its index, e.g. a non-string third icon fails as
        // "config.icons[2]".
        out.push_back(text(value[i], path + "[" + std::to_string(i) + "]"));
    }
    return out;
}

// The text as an ECMAScript pattern that matches exactly that text.
std::string literal_pattern(std::string_view text) {
    // Anchored at both ends, so the pattern cannot match a longer path that merely contains this
    // one.
    std::string pattern = "^";
    for (const char c : text) {
        // Every ECMAScript metacharacter gets a backslash, e.g. "a.b(1)" becomes "^a\.b\(1\)$";
        // other characters, '/' included, pass unchanged.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "$";
}

// The configuration names the folder the shell may open as a path under "$APPDATA"; the plugin receives the
// pattern of that one path, written from the data folder exactly as the path service gives it to the page.
// Matching the last components alone would accept a folder of the same names anywhere, or a link to one.
// Without a data folder (no home folder at all) the shell gets no pattern and opens nothing.
json shell_settings(const json& settings, const std::string& identifier) {
    constexpr std::string_view kVariable = "$APPDATA/";
    // Read and checked before the data folder is looked up, so a bad value is rejected even where
    // no folder exists.
    const std::string open = text_member(settings, "open", "config.plugins.shell");
    if (!open.starts_with(kVariable)) {
        reject("config.plugins.shell.open", "expected a path under $APPDATA");
    }
    // A copy of the plugin's settings with "open" removed, so the raw "$APPDATA/..." text never
    // reaches the plugin.
    json resolved = settings;
    resolved.erase("open");
    if (auto folder = framework::resolve_directory("appData", identifier)) {
        // Example: data folder "/d" and open "$APPDATA/games" give the pattern "^/d/games$".
        resolved["open"] = literal_pattern(folder->string() + "/" + open.substr(kVariable.size()));
    }
    return resolved;
}

}  // namespace

framework::ApplicationConfig read_application_config(const json& root) {
    framework::ApplicationConfig config;
    config.product_name = text_member(root, "product", "config");
    config.version = text_member(root, "version", "config");
    // The identifier is read before the plugins because shell_settings needs it to find the data
    // folder.
    config.identifier = text_member(root, "identifier", "config");

    const json& windows = member(root, "windows", "config");
    if (!windows.is_array()) {
        reject("config.windows", "expected an array");
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        config.windows.push_back(window(windows[i], "config.windows[" + std::to_string(i) + "]"));
    }

    const json& security = member(root, "security", "config");
    // Both policies are required keys but may be null, which leaves them unset.
    config.csp = optional_text_member(security, "contentSecurityPolicy", "config.security");
    config.dev_csp = optional_text_member(security, "developmentContentSecurityPolicy", "config.security");

    const json& frontend = member(root, "frontend", "config");
    config.dev_url = text_member(frontend, "developmentUrl", "config.frontend");
    // The development URL is only checked, not altered; the message quotes it as JSON so blanks or
    // odd characters stay visible.
    if (auto checked = framework::check_url(config.dev_url); !checked) {
        reject("development address " + json(config.dev_url).dump(), checked.error());
    }
    config.frontend_dist = text_member(frontend, "distFolder", "config.frontend");
    config.bundle_icons = texts(member(root, "icons", "config"), "config.icons");

    const json& plugins = member(root, "plugins", "config");
    if (!plugins.is_object()) {
        reject("config.plugins", "expected an object");
    }
    // Exactly these three plugins are required, each as an object; any other entry under
    // config.plugins is ignored.
    for (const auto name : {"shell", "updater", "fs"}) {
        const json& settings = member(plugins, name, "config.plugins");
        if (!settings.is_object()) {
            reject(std::string("config.plugins.") + name, "expected an object");
        }
        // shell gets the rewritten settings; the updater and fs settings are stored as written.
        config.plugins[name] =
            name == std::string_view("shell") ? shell_settings(settings, config.identifier) : settings;
    }
    return config;
}

framework::PackageInformation read_package_information(const json& root) {
    const json& package = member(root, "package", "config");
    framework::PackageInformation info;
    info.name = text_member(package, "name", "config.package");
    // The same top-level version that read_application_config stores as text; here it must also
    // parse as a semantic version such as "1.2.3".
    const std::string version = text_member(root, "version", "config");
    auto parsed = framework::parse_semver(version);
    if (!parsed) {
        reject("version " + json(version).dump(), parsed.error());
    }
    info.version = std::move(*parsed);
    info.authors = text_member(package, "authors", "config.package");
    info.description = text_member(package, "description", "config.package");
    info.package_name = text_member(package, "packageName", "config.package");
    return info;
}

}  // namespace vantorlix
