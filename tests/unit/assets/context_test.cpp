/*
 * Tests the application context built from the bundled configuration: product and package
 * identity, the parsed version, the single main window's settings, the plugin settings, and the
 * icon. It also checks that a value which does not parse stops the build with a located, one-line
 * message. The semantic-version parser and the development-URL check are tested on their own.
 * context() builds the context once and shares it across tests, while tests that change the
 * environment or the configuration build their own.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// A function-local static, so the context is built once on first use and then shared read-only.
const framework::ApplicationContext& context() {
    static const framework::ApplicationContext built = vantorlix::generate_context();
    return built;
}

std::string configuration_text() {
    // Reads the configuration from the folder named in VANTORLIX_SOURCE_DIR. If that variable is
    // unset, the test fails and the current folder is tried instead.
    const char* source = std::getenv("VANTORLIX_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    std::ifstream in(std::filesystem::path(source ? source : ".") / "config" / "launcher.json");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Context, ConfigurationNamesTheApplicationAndItsFrontEnd) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "vantorlix-launcher");
    EXPECT_EQ(config.version, "0.3.1");
    EXPECT_EQ(config.identifier, "com.vantorlix-launcher.app");
    EXPECT_FALSE(config.csp.has_value());
    EXPECT_FALSE(config.dev_csp.has_value());
    EXPECT_EQ(config.frontend_dist, "../dist");
    // Only the development URL's form is checked here, through the same check_url that is tested
    // at the end of the file.
    EXPECT_TRUE(vantorlix::check_url(config.dev_url).has_value()) << config.dev_url;
    EXPECT_EQ(config.bundle_icons, std::vector<std::string>{"icons/app_icon.ico"});
    EXPECT_EQ(context().package_info.name, "vantorlix-launcher");
    EXPECT_EQ(context().package_info.package_name, "vantorlix-launcher");
    EXPECT_FALSE(context().package_info.authors.empty());
    EXPECT_EQ(
        context().package_info.description,
        "The 'Project Morvendahle' launcher allows players to easily manage their game: automatic updates, "
        "seamless installation and uninstallation, quick access to the latest versions, including the beta.");
    EXPECT_EQ(context().package_info.description.size(), 196U);
}

TEST(Context, PackageVersionIsTheParsedSemanticVersion) {
    const auto& version = context().package_info.version;
    EXPECT_EQ(version.major, 0U);
    EXPECT_EQ(version.minor, 3U);
    EXPECT_EQ(version.patch, 1U);
    EXPECT_EQ(version.pre, "");
    EXPECT_EQ(version.build, "");
}

TEST(Context, TheOneWindowIsTheFramelessFixedSizeMainWindow) {
    ASSERT_EQ(context().config.windows.size(), 1U);
    const auto& w = context().config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Vantorlix launcher");
    EXPECT_EQ(w.width, 900);
    EXPECT_EQ(w.height, 600);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.devtools) << "asked for by the configuration (the web view keeps them off)";
    EXPECT_FALSE(w.zoom_hotkeys);
    EXPECT_TRUE(w.drag_drop);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focus);
    EXPECT_FALSE(w.use_https_scheme);
    // The page's ground, from the window's first frame.
    ASSERT_TRUE(w.background_color);
    EXPECT_EQ(w.background_color->red, 0x0c);
    EXPECT_EQ(w.background_color->green, 0x0c);
    EXPECT_EQ(w.background_color->blue, 0x14);
    EXPECT_EQ(w.background_color->alpha, 0xff);
    // Everything else keeps its ordinary value.
    EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.shadow);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
                 w.visible_on_all_workspaces || w.content_protected || w.skip_taskbar || w.incognito);
}

TEST(Context, PluginSettingsAreShellUpdaterAndAnEmptyFs) {
    const json& plugins = context().config.plugins;
    ASSERT_TRUE(plugins.is_object());
    std::vector<std::string> names;
    for (const auto& [name, settings] : plugins.items()) {
        names.push_back(name);
    }
    // nlohmann::json keeps object keys sorted, so the names come out in alphabetical order
    // whatever the file's order.
    EXPECT_EQ(names, (std::vector<std::string>{"fs", "shell", "updater"}));
    EXPECT_EQ(plugins["fs"], json::object());
    EXPECT_EQ(plugins["shell"].size(), 1U);
    EXPECT_TRUE(plugins["shell"]["open"].is_string());

    const json& updater = plugins["updater"];
    EXPECT_EQ(updater["enabled"], true);
    EXPECT_EQ(updater["allowInsecureTransport"], false);
    ASSERT_EQ(updater["endpoints"].size(), 1U);
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/launcher/updater.json")) << endpoint;
    EXPECT_TRUE(vantorlix::check_url(endpoint).has_value()) << endpoint;
    const std::string key = updater["publicKey"];
    // 152 base64 characters decode to 152 / 4 * 3 = 114 bytes. EVP_DecodeBlock reports the full
    // count, padding included, and returns -1 for a character outside the alphabet.
    ASSERT_EQ(key.size(), 152U);
    unsigned char decoded[152];
    EXPECT_EQ(EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()), 152), 114)
        << "not base64: " << key;
}

// Points the data folder at `data_home` for its scope.
class DataHomeAt {
  public:
    // Saves the current XDG_DATA_HOME, if any, so the destructor can restore it, or unset it when
    // there was none.
    explicit DataHomeAt(const std::string& data_home) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    }
    DataHomeAt(const DataHomeAt&) = delete;
    DataHomeAt& operator=(const DataHomeAt&) = delete;
    ~DataHomeAt() {
        if (old_) {
            setenv("XDG_DATA_HOME", old_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }

  private:
    std::optional<std::string> old_;
};

TEST(Context, ShellOpenPatternIsTheGameFolderOfThisDataFolderAlone) {
    // Every character a pattern gives a meaning to, so that each must stand for itself.
    const std::string data_home = "/tmp/a.b+c*d?(e)[f]{2}|g^h$i\\j/share";
    // The context is rebuilt after the variable is set, rather than taken from the shared one,
    // because the shell open pattern is made from the data folder.
    const DataHomeAt at(data_home);
    const auto built = vantorlix::generate_context();
    // std::regex reads the pattern as ECMAScript, and regex_match below must match the whole path.
    const std::regex pattern(built.config.plugins["shell"]["open"].get<std::string>());
    // The data folder is the data home joined with the identifier, and the game folder sits two
    // levels under it.
    const std::string data = data_home + "/com.vantorlix-launcher.app";
    const std::string game = data + "/game/release/";
    struct Case {
        std::string path;
        bool accepted;
    };
    // Only this data folder's release folder, with its trailing slash, is accepted: no file inside
    // it, no parent path, no extra slash, nothing before or after. The '/tmp/aXb...' and
    // '/tmp/a.bbc...' rows would match if '.' or '+' kept its pattern meaning.
    const Case cases[] = {
        {game, true},
        {data + "/game/release", false},
        {game + "/", false},
        {game + "Vantorlix.exe", false},
        {game + "../../../", false},
        {data + "/game/", false},
        {data + "/", false},
        {data + "/game/beta/", false},
        {"/tmp/aXb+c*d?(e)[f]{2}|g^h$i\\j/share/com.vantorlix-launcher.app/game/release/", false},
        {"/tmp/a.bbc*d?(e)[f]{2}|g^h$i\\j/share/com.vantorlix-launcher.app/game/release/", false},
        {"/x" + game, false},
        {game.substr(1), false},
        // The same last components anywhere else, as the settings page would write them.
        {"/home/player/.local/share/com.vantorlix-launcher.app/game/release/", false},
        {"/com.vantorlix-launcher.app/game/release/", false},
        {game + "\n" + game, false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::regex_match(c.path, pattern), c.accepted) << '"' << c.path << '"';
    }
}

TEST(Context, CarriesTheWindowIconAndTheEmbeddedFrontEnd) {
    const auto& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32U);
    EXPECT_EQ(icon.height, 32U);
    // 32 by 32 pixels at four bytes each is 4096 bytes of RGBA.
    EXPECT_EQ(icon.rgba.size(), 4096U);
    EXPECT_TRUE(context().assets.find_asset("/index.html").has_value());
    EXPECT_TRUE(context().access.grants.is_array());
}

TEST(Context, ABuiltInValueThatDoesNotParseStopsWithTheParsersDescription) {
    struct Case {
        std::string_view name;
        // Alters the parsed configuration before it is written back to text.
        std::function<void(json&)> change;
        std::string_view description;
    };
    // Each row breaks one value, then expects ContextBuildError with a message that says the value
    // did not parse. The message must carry the parser's own description, name a position in this
    // source file and stay on one line.
    const Case cases[] = {
        {"port", [](json& c) { c["frontend"]["developmentUrl"] = "http://localhost:99999"; },
         "invalid port number"},
        {"relative", [](json& c) { c["frontend"]["developmentUrl"] = "localhost"; },
         "relative URL without a base"},
        {"no host", [](json& c) { c["frontend"]["developmentUrl"] = "http://:5173"; }, "empty host"},
        {"line end", [](json& c) { c["frontend"]["developmentUrl"] = "http://a\nb"; }, "invalid character"},
        {"version", [](json& c) { c["version"] = "0.3"; },
         "unexpected end of input while parsing patch version"},
        {"leading zero", [](json& c) { c["version"] = "0.03.1"; }, "invalid leading zero in minor version"},
        {"width", [](json& c) { c["windows"][0]["width"] = "900"; },
         "config.windows[0].width: expected a number"},
        {"unknown", [](json& c) { c["windows"][0]["resizeable"] = false; }, "not a window setting"},
        {"colour", [](json& c) { c["windows"][0]["backgroundColor"] = "#0c0c1g"; },
         "config.windows[0].backgroundColor: expected a colour written #rrggbb"},
        {"short colour", [](json& c) { c["windows"][0]["backgroundColor"] = "#000"; }, "#rrggbb"},
        {"missing", [](json& c) { c.erase("identifier"); }, "config.identifier: missing"},
        {"shell", [](json& c) { c["plugins"]["shell"]["open"] = "/home/player/game/release/"; },
         "config.plugins.shell.open: expected a path under $APPDATA"},
    };
    for (const auto& c : cases) {
        // Parsed afresh for each row, so one change never leaks into the next.
        json config = json::parse(configuration_text());
        c.change(config);
        try {
            (void)vantorlix::context_from_config(config.dump());
            // Reaching this line means the broken value was accepted.
            ADD_FAILURE() << c.name << ": built a context";
        } catch (const vantorlix::ContextBuildError& e) {
            EXPECT_THAT(e.what(), HasSubstr("did not parse")) << c.name;
            EXPECT_THAT(e.what(), HasSubstr(c.description)) << c.name;
            // The position must be in this file, that is the caller's, not somewhere inside the
            // builder.
            EXPECT_THAT(e.what(), HasSubstr("context_test.cpp:")) << c.name << ": no source position";
            EXPECT_EQ(std::string_view(e.what()).find('\n'), std::string_view::npos) << c.name;
        }
    }
    // Text that is not JSON at all also throws, while the unchanged configuration builds.
    EXPECT_THROW((void)vantorlix::context_from_config("{\"product\": "), vantorlix::ContextBuildError);
    EXPECT_NO_THROW((void)vantorlix::context_from_config(configuration_text()));
}

TEST(SemVer, FollowsThePublishedGrammar) {
    struct Case {
        std::string_view text;
        bool valid;
        std::uint64_t major = 0, minor = 0, patch = 0;
        std::string_view pre = "", build = "";
    };
    // Numbers take no leading zeros, in the core or in a numeric pre-release part ('0.3.1-01'),
    // though build parts may have them ('+001'). Pre-release and build parts need non-empty
    // identifiers of letters, digits and '-'. No spaces or 'v' prefix are allowed. The major
    // number reaches 2^64 - 1, and one more is refused.
    const Case cases[] = {
        {"0.3.1", true, 0, 3, 1},
        {"10.20.30", true, 10, 20, 30},
        {"1.2.3-alpha.1+build.5", true, 1, 2, 3, "alpha.1", "build.5"},
        {"1.2.3-0.rc-1", true, 1, 2, 3, "0.rc-1"},
        {"1.2.3+001", true, 1, 2, 3, "", "001"},
        {"18446744073709551615.0.0", true, 18446744073709551615ULL, 0, 0},
        {"", false},
        {"0.3", false},
        {"0.3.1.0", false},
        {"v0.3.1", false},
        {"01.3.1", false},
        {"0.3.1-", false},
        {"0.3.1+", false},
        {"0.3.1-01", false},
        {"0.3.1-a..b", false},
        {"0.3.1-a_b", false},
        {" 0.3.1", false},
        {"0.3.1 ", false},
        {"18446744073709551616.0.0", false},
    };
    for (const auto& c : cases) {
        const auto parsed = vantorlix::parse_semver(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << '"' << c.text << '"';
        if (parsed) {
            EXPECT_EQ(parsed->major, c.major) << c.text;
            EXPECT_EQ(parsed->minor, c.minor) << c.text;
            EXPECT_EQ(parsed->patch, c.patch) << c.text;
            EXPECT_EQ(parsed->pre, c.pre) << c.text;
            EXPECT_EQ(parsed->build, c.build) << c.text;
        } else {
            // Each refusal must give a reason.
            EXPECT_FALSE(parsed.error().empty()) << c.text;
        }
    }
}

TEST(DevelopmentUrl, NeedsASchemeAHostAndAValidPort) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The scheme must be followed by '//' and a non-empty host. A port must be digits up to 65535
    // and may be left empty. Spaces, '<' and an unclosed IPv6 bracket are refused.
    const Case cases[] = {
        {"http://localhost:5173", true},
        {"http://127.0.0.1:1420/", true},
        {"http://[::1]:5173/app", true},
        {"https://dev.example", true},
        {"http://user@host:80", true},
        {"http://localhost:", true},
        {"localhost:5173", false},  // read as the scheme "localhost", which leaves no host
        {"http://localhost:65536", false},
        {"http://host:12a", false},
        {"http:localhost", false},
        {"http://", false},
        {"//localhost:5173", false},
        {"5173", false},
        {"http://[::1:5173", false},
        {"http://a b", false},
        {"http://a<b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vantorlix::check_url(c.text).has_value(), c.valid) << '"' << c.text << '"';
    }
}

}  // namespace
