/*
 * Builds the application context from the launcher configuration and capabilities texts embedded
 * in the program. context_from_config parses the configuration as JSON and hands it to readers
 * that walk it by key; each reader throws ValueError naming the value's place and the reason.
 * context_from_config turns that, or a JSON error, into one ContextBuildError line that carries
 * the position it was called from. parse_semver and check_url check the version and the
 * development address and return their reason instead of throwing. The window icon is checked and
 * turned into RGBA pixels while compiling.
 */
#include "app_context.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "framework/acl.hpp"
#include "framework/plugins/path.hpp"
#include "launcher_data.hpp"

namespace vantorlix {

namespace {

using framework::WindowSettings;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------------------
// The default window icon: the pixels of icons/app_icon.ico, turned from the ICO's bottom-up BGRA into
// top-down RGBA while compiling, so that the two can never differ and nothing is decoded at run time.

constexpr std::uint32_t kIconSize = 32;
// 4 bytes per pixel: 32 x 32 x 4 = 4096 bytes of RGBA.
constexpr std::size_t kIconBytes = std::size_t{kIconSize} * kIconSize * 4;
// The 6-byte ICO header followed by one 16-byte directory entry, the least a file holding one
// image can have.
constexpr std::size_t kIconDirectorySize = 6 + 16;
// The size the image's bitmap header must have; read_le(image, 4) is compared with it.
constexpr std::size_t kBitmapHeaderSize = 40;

// Reads `width` bytes of the embedded icon at `offset` as a little-endian number: bytes 0x10 0x02
// give 0x0210 = 528. In constant evaluation an index past the array is not a constant expression,
// so a bad offset fails the compile instead of reading beyond it.
constexpr std::uint32_t read_le(std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint32_t{generated::kAppIconIco[offset + i]} << (8 * i);
    }
    return value;
}

// Checks, in order: the header (reserved 0, type 1, one image); the directory entry's 32 x 32 size
// and 32 bits per pixel; that the bitmap header plus all pixels fit in the file; and the bitmap
// header itself, with size 40, width 32, height 64 (an icon's bitmap counts its mask rows too), 32
// bits and no compression. The `&&` chain stops at the first false, so no later read uses an
// offset that an earlier check refused.
constexpr bool icon_has_expected_form() {
    constexpr std::size_t kFileSize = sizeof generated::kAppIconIco;
    if (kFileSize < kIconDirectorySize || read_le(0, 2) != 0 || read_le(2, 2) != 1 || read_le(4, 2) != 1) {
        return false;  // not an icon file holding exactly one image
    }
    // The offset of the image's data in the file, taken from the single directory entry.
    const std::size_t image = read_le(18, 4);
    return read_le(6, 1) == kIconSize && read_le(7, 1) == kIconSize && read_le(12, 2) == 32 &&
           image + kBitmapHeaderSize + kIconBytes <= kFileSize && read_le(image, 4) == kBitmapHeaderSize &&
           read_le(image + 4, 4) == kIconSize && read_le(image + 8, 4) == 2 * kIconSize &&
           read_le(image + 14, 2) == 32 && read_le(image + 16, 4) == 0;  // uncompressed
}
// A file of any other form stops the build here, so window_icon_pixels reads without checks of its
// own.
static_assert(icon_has_expected_form(),
              "icons/app_icon.ico must hold one uncompressed 32 x 32 image at 32 bits per pixel");

// ICO pixels are stored bottom row first as blue, green, red, alpha; this writes them top row
// first as red, green, blue, alpha.
constexpr std::array<std::uint8_t, kIconBytes> window_icon_pixels() {
    std::array<std::uint8_t, kIconBytes> rgba{};
    const std::size_t pixels = read_le(18, 4) + kBitmapHeaderSize;
    for (std::size_t row = 0; row < kIconSize; ++row) {
        // Output row 0 takes source row 31, and output row 31 takes source row 0.
        const std::size_t source_row = kIconSize - 1 - row;
        for (std::size_t col = 0; col < kIconSize; ++col) {
            // Pixel (row 0, col 1) reads from pixels + (31 * 32 + 1) * 4 = pixels + 3972 and
            // writes to offset 4.
            const std::size_t from = pixels + (source_row * kIconSize + col) * 4;
            const std::size_t to = (row * kIconSize + col) * 4;
            rgba[to + 0] = generated::kAppIconIco[from + 2];
            rgba[to + 1] = generated::kAppIconIco[from + 1];
            rgba[to + 2] = generated::kAppIconIco[from + 0];
            rgba[to + 3] = generated::kAppIconIco[from + 3];
        }
    }
    return rgba;
}

// Evaluated while compiling; the context's icon image points at this static array, which lasts as
// long as the program.
constexpr auto kWindowIcon = window_icon_pixels();

// ---------------------------------------------------------------------------------------------------------
// Reading the configuration text. Every failure names the value and the reason; the caller adds where the
// context was being built.

struct ValueError {
    // The place of the value in the text, such as config.windows[0].width.
    std::string what;
    // Why the value was refused; context_from_config joins the two parts with ": ".
    std::string description;
};

[[noreturn]] void reject(const std::string& what, const std::string& description) {
    throw ValueError{what, description};
}

// Refuses a non-object at `path` itself and an absent key at path.key. A key whose value is null
// is returned, which lets optional_text_member tell null apart from missing.
const json& member(const json& object, std::string_view key, const std::string& path) {
    if (!object.is_object()) {
        reject(path, "expected an object");
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        reject(path + "." + std::string(key), "missing");
    }
    return *found;
}

// The type name comes from nlohmann::json, so a number at config.product gives "expected a string,
// found number".
std::string text(const json& value, const std::string& path) {
    if (!value.is_string()) {
        reject(path, std::string("expected a string, found ") + value.type_name());
    }
    return value.get<std::string>();
}

std::string text_member(const json& object, std::string_view key, const std::string& path) {
    return text(member(object, key, path), path + "." + std::string(key));
}

// The key must be present; only an explicit null gives nullopt.
std::optional<std::string> optional_text_member(const json& object, std::string_view key,
                                                const std::string& path) {
    const json& value = member(object, key, path);
    if (value.is_null()) {
        return std::nullopt;
    }
    return text(value, path + "." + std::string(key));
}

// Integer and floating values alike are accepted and returned as double.
double number(const json& value, const std::string& path) {
    if (!value.is_number()) {
        reject(path, std::string("expected a number, found ") + value.type_name());
    }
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
    // "#1a2B3c" gives 26, 43, 60; from_chars in base 16 takes either letter case.
    const std::string written = text(value, path);
    if (written.size() != 7 || written[0] != '#') {
        reject(path, "expected a colour written #rrggbb");
    }
    // Each channel must be exactly two hex digits: on "#1g0000" from_chars stops after the "1",
    // and end != first + 2 refuses it.
    auto channel = [&](std::size_t at) {
        std::uint8_t level = 0;
        const char* first = written.data() + at;
        const auto [end, error] = std::from_chars(first, first + 2, level, 16);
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
    // The string member of WindowSettings that the key fills, reached through a pointer to member.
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

// Configuration keys differ from member names here: "page" fills url.
constexpr TextField kTextFields[] = {
    {"label", &WindowSettings::label}, {"page", &WindowSettings::url}, {"title", &WindowSettings::title}};
constexpr NumberField kNumberFields[] = {{"width", &WindowSettings::width},
                                         {"height", &WindowSettings::height}};
// These keys also accept null, which sets the value back to nullopt.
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

// A linear search by exact key, over at most 22 entries; it gives null when no field has the key.
template <typename Field>
const Field* field_named(std::span<const Field> fields, std::string_view key) {
    for (const auto& field : fields) {
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

// Starts from WindowSettings' own defaults and overwrites only the keys present, so an absent key
// keeps its default and an unknown one is refused. nlohmann::json iterates an object's keys in
// sorted order, so the first bad key in that order is the one reported.
WindowSettings window(const json& value, const std::string& path) {
    if (!value.is_object()) {
        reject(path, "expected an object");
    }
    WindowSettings settings;
    for (const auto& [key, item] : value.items()) {
        const std::string item_path = path + "." + key;
        // The tables are tried in turn; their keys do not overlap, so at most one of them matches.
        if (const auto* f = field_named<TextField>(kTextFields, key)) {
            settings.*(f->member) = text(item, item_path);
        } else if (const auto* n = field_named<NumberField>(kNumberFields, key)) {
            settings.*(n->member) = number(item, item_path);
        } else if (const auto* o = field_named<OptionalNumberField>(kOptionalNumberFields, key)) {
            // {"x": null} gives nullopt, {"x": 10} gives 10.0, and {"x": "10"} is refused at
            // config.windows[i].x.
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

// A failing element names its index: a number in the second place reports config.icons[1].
std::vector<std::string> texts(const json& value, const std::string& path) {
    if (!value.is_array()) {
        reject(path, std::string("expected an array, found ") + value.type_name());
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(text(value[i], path + "[" + std::to_string(i) + "]"));
    }
    return out;
}

// The text as an ECMAScript pattern that matches exactly that text.
std::string literal_pattern(std::string_view text) {
    // Escapes each ECMAScript metacharacter with a backslash and anchors both ends: "a.b(1)"
    // becomes "^a\.b\(1\)$". Other characters, "/" and "-" among them, pass unchanged.
    std::string pattern = "^";
    for (const char c : text) {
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
    // The text must begin with "$APPDATA/", slash included; "$APPDATA" alone and "$APPDATA2/x" are
    // both refused.
    constexpr std::string_view kVariable = "$APPDATA/";
    const std::string open = text_member(settings, "open", "config.plugins.shell");
    if (!open.starts_with(kVariable)) {
        reject("config.plugins.shell.open", "expected a path under $APPDATA");
    }
    // The other shell settings pass through unchanged; only "open" is replaced or removed.
    json resolved = settings;
    resolved.erase("open");
    if (auto folder = framework::resolve_directory("appData", identifier)) {
        // A data folder /d/app and open "$APPDATA/logs" give "^/d/app/logs$".
        resolved["open"] = literal_pattern(folder->string() + "/" + open.substr(kVariable.size()));
    }
    return resolved;
}

// The values are read in a fixed order, so the first failing one in that order is the one
// reported; the windows keep the order of the array.
framework::ApplicationConfig application_config(const json& root) {
    framework::ApplicationConfig config;
    config.product_name = text_member(root, "product", "config");
    config.version = text_member(root, "version", "config");
    config.identifier = text_member(root, "identifier", "config");

    const json& windows = member(root, "windows", "config");
    if (!windows.is_array()) {
        reject("config.windows", "expected an array");
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        config.windows.push_back(window(windows[i], "config.windows[" + std::to_string(i) + "]"));
    }

    const json& security = member(root, "security", "config");
    config.csp = optional_text_member(security, "contentSecurityPolicy", "config.security");
    config.dev_csp = optional_text_member(security, "developmentContentSecurityPolicy", "config.security");

    const json& frontend = member(root, "frontend", "config");
    config.dev_url = text_member(frontend, "developmentUrl", "config.frontend");
    // The address is dumped as JSON, so quotes and control characters in it show escaped in the
    // one-line report.
    if (auto checked = check_url(config.dev_url); !checked) {
        reject("development address " + json(config.dev_url).dump(), checked.error());
    }
    config.frontend_dist = text_member(frontend, "distFolder", "config.frontend");
    config.bundle_icons = texts(member(root, "icons", "config"), "config.icons");

    const json& plugins = member(root, "plugins", "config");
    if (!plugins.is_object()) {
        reject("config.plugins", "expected an object");
    }
    // Each of the three plugin sections must be present and be an object; any other key under
    // plugins is ignored. The shell's section is rewritten, and the other two are stored as given.
    for (const auto name : {"shell", "updater", "fs"}) {
        const json& settings = member(plugins, name, "config.plugins");
        if (!settings.is_object()) {
            reject(std::string("config.plugins.") + name, "expected an object");
        }
        config.plugins[name] =
            name == std::string_view("shell") ? shell_settings(settings, config.identifier) : settings;
    }
    return config;
}

// The version is read from the top level, the same text application_config stores, and here it
// must parse as a semantic version.
framework::PackageInformation package_information(const json& root) {
    const json& package = member(root, "package", "config");
    framework::PackageInformation info;
    info.name = text_member(package, "name", "config.package");
    const std::string version = text_member(root, "version", "config");
    auto parsed = parse_semver(version);
    if (!parsed) {
        reject("version " + json(version).dump(), parsed.error());
    }
    info.version = std::move(*parsed);
    info.authors = text_member(package, "authors", "config.package");
    info.description = text_member(package, "description", "config.package");
    info.package_name = text_member(package, "packageName", "config.package");
    return info;
}

// The grants and scopes of config/capabilities.json in their resolved form; a window pattern that does not
// parse stops the context like the values above.
framework::AccessControl access_control() {
    // A JSON syntax error in the capabilities text throws json::exception, which
    // context_from_config reports like a configuration error.
    auto access = framework::acl::resolve(json::parse(generated::kCapabilities));
    if (!access) {
        reject("the grants", access.error().message);
    }
    return std::move(*access);
}

std::string position(const std::source_location& where) {
    std::string_view file = where.file_name();
    if (const auto src = file.rfind("src/"); src != std::string_view::npos) {
        file.remove_prefix(src);  // the same text whichever folder the program was built in
    }
    return std::string(file) + ":" + std::to_string(where.line());
}

// Start-up reports the failure as one line, whatever the offending value holds.
std::string failure(std::string reason, const std::source_location& where) {
    // Line breaks from the JSON parser's message or from a value become spaces, so the report
    // stays on one line.
    for (char& c : reason) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return "a required built-in value of the application context did not parse: " + reason +
           " (context built at " + position(where) + ")";
}

// ---------------------------------------------------------------------------------------------------------
// Parsers of single values.

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits only, no leading zero unless the part is "0", and at most 2^64 - 1. "", "07" and "+5" are
// refused, and "18446744073709551616" reports that it does not fit.
std::expected<std::uint64_t, std::string> version_number(std::string_view part, std::string_view which) {
    if (part.empty()) {
        return std::unexpected("empty " + std::string(which) + " version number");
    }
    for (const char c : part) {
        if (!is_digit(c)) {
            return std::unexpected("unexpected character '" + std::string(1, c) + "' in " +
                                   std::string(which) + " version number");
        }
    }
    if (part.size() > 1 && part.front() == '0') {
        return std::unexpected("invalid leading zero in " + std::string(which) + " version number");
    }
    std::uint64_t value = 0;
    // Only digits remain at this point, so a value beyond 64 bits, reported by from_chars as out
    // of range, is the one failure left.
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) {
        return std::unexpected(std::string(which) + " version number does not fit in 64 bits");
    }
    return value;
}

// Splits at each dot and checks every segment: it must be non-empty and hold only ASCII letters,
// digits and "-". With numeric_strict, an all-digit segment may not start with 0, so "rc.01" is
// refused as a pre-release while "001" is allowed as build metadata.
std::expected<void, std::string> identifiers(std::string_view part, std::string_view which,
                                             bool numeric_strict) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id =
            part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
        if (id.empty()) {
            return std::unexpected("empty identifier segment in " + std::string(which));
        }
        bool numeric = true;
        for (const char c : id) {
            if (!is_digit(c) && !is_alpha(c) && c != '-') {
                return std::unexpected("unexpected character '" + std::string(1, c) + "' in " +
                                       std::string(which));
            }
            numeric = numeric && is_digit(c);
        }
        if (numeric_strict && numeric && id.size() > 1 && id.front() == '0') {
            return std::unexpected("invalid leading zero in " + std::string(which) + " identifier");
        }
        if (dot == std::string_view::npos) {
            return {};
        }
        start = dot + 1;
    }
}

}  // namespace

// Takes the build metadata after the first "+", then the pre-release after the first "-" of what
// remains, then three dot-separated numbers. "1.2.3-rc.1+b-5" gives 1, 2, 3, pre-release "rc.1"
// and build "b-5"; the "-" inside the build stays there because "+" is taken first.
std::expected<framework::SemVer, std::string> parse_semver(std::string_view text) {
    if (text.empty()) {
        return std::unexpected("empty string, expected a semantic version");
    }
    framework::SemVer version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (auto ok = identifiers(version.build, "build metadata", false); !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (auto ok = identifiers(version.pre, "pre-release version", true); !ok) {
            return std::unexpected(ok.error());
        }
    }
    const std::string_view names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        const bool last = i == 2;
        if (!last && dot == std::string_view::npos) {
            return std::unexpected("unexpected end of input while parsing " + std::string(names[i + 1]) +
                                   " version number");
        }
        const std::string_view part = last ? rest : rest.substr(0, dot);
        if (last && part.find('.') != std::string_view::npos) {
            return std::unexpected("unexpected character '.' after patch version number");
        }
        auto value = version_number(part, names[i]);
        if (!value) {
            return std::unexpected(value.error());
        }
        *fields[i] = *value;
        rest = last ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

// Checks only the form of an absolute URL with an authority: a scheme that begins with a letter,
// no control character, space or DEL anywhere, "//" after the colon, a non-empty host after any
// user information, and a port of at most 65535. "localhost:1420" is refused, because its scheme
// reads as "localhost" and no "//" follows.
std::expected<void, std::string> check_url(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) {
        return std::unexpected("relative URL without a base");
    }
    for (const char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::unexpected("relative URL without a base");
        }
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return std::unexpected("invalid character in URL");
        }
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return std::unexpected("expected \"//\" and a host after the scheme");
    }
    rest.remove_prefix(2);
    // The authority ends at the first "/", "?" or "#"; user information up to the last "@" is
    // dropped.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host keeps its brackets and may hold only hex digits, ":" and "."; anything
    // after "]" must be a port. "[::1]:8080" gives host "[::1]" and port 8080.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected("invalid IPv6 address");
        }
        for (const char c : authority.substr(1, close - 1)) {
            if (!is_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.') {
                return std::unexpected("invalid IPv6 address");
            }
        }
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return std::unexpected("invalid IPv6 address");
        }
        port = after.empty() ? after : after.substr(1);
    } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (host.empty() || host == "[]") {
        return std::unexpected("empty host");
    }
    for (const char c : host) {
        if (std::string_view("<>^|\\\"`{}").find(c) != std::string_view::npos) {
            return std::unexpected("invalid domain character");
        }
    }
    if (!port.empty()) {
        unsigned value = 0;
        // from_chars into unsigned refuses a sign and stops at a non-digit, which the end check
        // catches: "80a" is refused.
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
            return std::unexpected("invalid port number");
        }
    }
    return {};
}

// A ValueError or JSON error from the readers, including access_control, becomes one
// ContextBuildError carrying the reason and `where`; other exceptions pass through unchanged.
framework::ApplicationContext context_from_config(std::string_view config_text, std::source_location where) {
    try {
        const json root = json::parse(config_text);
        framework::ApplicationContext context;
        context.config = application_config(root);
        context.assets = embedded_assets();  // references to the stored streams only; nothing is decoded
        context.package_info = package_information(root);
        context.access = access_control();
        // kWindowIcon is a static array, so the image's pixels outlive the context.
        context.default_window_icon = framework::Image{kIconSize, kIconSize, kWindowIcon};
        return context;
    } catch (const ValueError& e) {
        throw ContextBuildError(failure(e.what + ": " + e.description, where));
    } catch (const json::exception& e) {
        throw ContextBuildError(failure(std::string("the configuration: ") + e.what(), where));
    }
}

framework::ApplicationContext generate_context() {
    return context_from_config(generated::kLauncherConfig);
}

}  // namespace vantorlix
