/*
 * Drives the launcher through PageDriver with its real grants and plugins and checks what the page
 * may reach. Ungranted commands are refused with an error naming them, and refused store commands
 * leave data untouched. Store names cannot point into the game folder, and fs exists answers only
 * for the game folder itself. The opener takes only https addresses, and the shell takes only the
 * game folder written as the settings page writes it. Each test gets a fresh data home and an
 * Openings record that the open handler fills, so tests can check what actually left the launcher.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "integration/plugins/launcher_app.hpp"
#include "support/files.hpp"

namespace {

using nlohmann::json;
using vantorlix::testing::DataHome;
using vantorlix::testing::Openings;
using vantorlix::testing::PageDriver;
namespace fs = std::filesystem;

// Members are built in declaration order: DataHome points XDG_DATA_HOME at a temporary root before
// the page is built, and openings exists before launcher_builder captures it.
class Access : public ::testing::Test {
  protected:
    // Lays out game/release with a version.txt beside a sibling game/beta. The path cases use beta
    // to reach the game folder through a neighbour and to test folders next to it.
    Access() {
        fs::create_directories(home.game());
        std::ofstream(home.game() / "version.txt") << "v1.0.0";
        fs::create_directories(home.app_data() / "game" / "beta");
    }

    // Sends one command on the page's own origin and returns its answer object, holding ok or err;
    // args default to an empty object.
    json call(std::string_view cmd, const json& args = json::object()) { return page.call(cmd, args); }

    DataHome home;
    std::shared_ptr<Openings> openings = std::make_shared<Openings>();
    PageDriver page{vantorlix::testing::launcher_builder(openings), vantorlix::generate_context()};
};

// Matches the exact refusal text, so an err from a granted command that failed for another reason
// does not count as a refusal.
bool refused_as_not_allowed(const json& answer, std::string_view cmd) {
    return answer.contains("err") && answer["err"] == "Command " + std::string(cmd) + " not allowed";
}

TEST_F(Access, CommandsOutsideTheGrantsAreRefusedNamingTheCommand) {
    // The arguments are well formed, so the err can only come from the grants; the last entry
    // names no known plugin and must get the same message as an ungranted command.
    const std::pair<const char*, json> refused[] = {
        {"plugin:window|maximize", {{"label", "main"}}},
        {"plugin:window|set_size", {{"label", "main"}, {"width", 100}, {"height", 100}}},
        {"plugin:window|set_title", {{"label", "main"}, {"title", "x"}}},
        {"plugin:store|delete", {{"rid", 1}, {"key", "language"}}},
        {"plugin:store|clear", {{"rid", 1}}},
        {"plugin:store|entries", {{"rid", 1}}},
        {"plugin:app|name", {}},
        {"plugin:event|emit", {{"event", "x"}, {"payload", 1}}},
        {"plugin:dialog|message", {{"message", "hi"}}},
        {"plugin:http|fetch", {{"url", "https://example.com/"}}},
        {"plugin:os|hostname", {}},
        {"plugin:opener|open_path", {{"path", "/"}}},
        {"plugin:fs|read_file", {{"path", "/etc/passwd"}}},
        {"plugin:nothing|here", {}},
    };
    // The second call runs only when the check fails, to print the answer next to the command.
    for (const auto& [cmd, args] : refused)
        EXPECT_TRUE(refused_as_not_allowed(call(cmd, args), cmd)) << cmd << ": " << call(cmd, args);
}

// Writes a value through a granted command, then shows that the refused delete and clear left it
// in place.
TEST_F(Access, RefusedStoreCommandsChangeNothing) {
    // The load answer's ok is the resource id that the later store commands take as rid.
    const auto rid = call("plugin:store|load", {{"path", "settings.json"}, {"autoSave", true}})["ok"];
    ASSERT_TRUE(rid.is_number());
    ASSERT_EQ(call("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "fr"}}),
              (json{{"ok", nullptr}}));
    EXPECT_TRUE(refused_as_not_allowed(call("plugin:store|delete", {{"rid", rid}, {"key", "language"}}),
                                       "plugin:store|delete"));
    EXPECT_TRUE(refused_as_not_allowed(call("plugin:store|clear", {{"rid", rid}}), "plugin:store|clear"));
    EXPECT_EQ(call("plugin:store|get", {{"rid", rid}, {"key", "language"}}),
              (json{{"ok", {{"exists", true}, {"value", "fr"}}}}));
}

// Store names are relative to the application-data folder. Any name that resolves to the game
// folder or to something in it is refused with the name quoted, and so is its parent "game".
TEST_F(Access, TheStoreKeepsOutOfTheGameFolder) {
    // An executable-named file whose bytes must survive the refused loads below.
    std::ofstream(home.game() / "Vantorlix.exe") << "MZ the game";
    for (const char* name : {"game/release/Vantorlix.exe", "game/release/version.txt", "game"}) {
        EXPECT_EQ(call("plugin:store|load", {{"path", name}, {"autoSave", true}}),
                  (json{{"err", std::string("the store name \"") + name + "\" leads into the game folder"}}));
    }
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, hence the sort; the listing shows that no store
    // file was created beside the two expected files.
    for (const auto& entry : fs::directory_iterator(home.game()))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Vantorlix.exe", "version.txt"}));
    EXPECT_EQ(vantorlix::testing::read_text(home.game() / "Vantorlix.exe"), "MZ the game");
    // An ordinary name still loads, so the refusals above come from the names and not from a
    // broken store.
    EXPECT_TRUE(call("plugin:store|load", {{"path", "settings.json"}, {"autoSave", true}})["ok"].is_number());
}

// Each granted core command answers ok: the app version, appData resolved to this test's data
// home, the three window commands on window main, and an event listen followed by an unlisten.
TEST_F(Access, GrantedCoreCommandsAnswer) {
    EXPECT_EQ(call("plugin:app|version"), (json{{"ok", "0.3.1"}}));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "appData"}}),
              (json{{"ok", home.app_data().string()}}));
    for (const char* cmd : {"plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging"})
        EXPECT_EQ(call(cmd, {{"label", "main"}}), (json{{"ok", nullptr}})) << cmd;
    const auto listener = call("plugin:event|listen", {{"event", "game-folder-status"}, {"handler", 3}});
    ASSERT_TRUE(listener["ok"].is_number()) << listener;
    // The event id returned by listen is the one unlisten takes back.
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "game-folder-status"}, {"eventId", listener["ok"]}}),
              (json{{"ok", nullptr}}));
}

// Scope is the game folder alone, judged after normalising: trailing and doubled slashes and a
// path through game/beta/.. still name it. Its parents, anything inside it, a relative path, the
// root and the empty string are refused, with the path echoed as sent.
TEST_F(Access, FileSystemExistsAnswersForTheGameFolderAlone) {
    const std::string game = home.game().string();
    const std::string data = home.app_data().string();
    struct Case {
        std::string path;
        bool answered;
    };
    const Case cases[] = {
        {game, true},
        {game + "/", true},
        {game + "//", true},
        {data + "/game/beta/../release/", true},
        {data, false},
        {data + "/", false},
        {data + "/game", false},
        {data + "/game/beta", false},
        {game + "/version.txt", false},
        {game + "/missing", false},
        {game + "/..", false},
        {game + "/../../..", false},
        {"com.vantorlix-launcher.app/game/release", false},
        {"/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto answer = call("plugin:fs|exists", {{"path", c.path}});
        if (c.answered) {
            EXPECT_EQ(answer, (json{{"ok", true}})) << c.path;
        } else {
            EXPECT_EQ(answer, (json{{"err", "forbidden path: " + c.path}})) << c.path;
        }
    }
    // With the folder gone the same path is still in scope and answers false, so being in scope
    // does not depend on the folder existing.
    fs::remove_all(home.game());
    EXPECT_EQ(call("plugin:fs|exists", {{"path", game + "/"}}), (json{{"ok", false}}));
}

// The link inside the game folder resolves to application data and is refused. The link at the
// data root resolves to the game folder and is answered, so scope is tested on the resolved path.
TEST_F(Access, FileSystemScopeFollowsSymbolicLinksBeforeTesting) {
    // A link inside the game folder that leads out of it, and a link elsewhere that leads into it.
    fs::create_directory_symlink(home.app_data(), home.game() / "up");
    fs::create_directory_symlink(home.game(), home.root() / "shortcut");
    EXPECT_TRUE(call("plugin:fs|exists", {{"path", (home.game() / "up").string()}}).contains("err"));
    EXPECT_EQ(call("plugin:fs|exists", {{"path", (home.root() / "shortcut").string()}}),
              (json{{"ok", true}}));
}

// Only https addresses open. Plain http, other schemes, a leading space and the empty string are
// refused with the address quoted, and the open handler must have seen exactly the accepted ones
// in order.
TEST_F(Access, OpenerOpensOnlySecureWebAddresses) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://discord.gg/vantorlix", true},
        {"https://www.instagram.com/vantorlix/", true},
        {"http://example.com/", false},
        {"mailto:team@example.com", false},
        {"tel:+33100000000", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {" https://example.com/", false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const auto answer = call("plugin:opener|open_url", {{"url", c.url}});
        if (c.opened) {
            EXPECT_EQ(answer, (json{{"ok", nullptr}})) << c.url;
            expected.emplace_back(c.url);
        } else {
            EXPECT_EQ(answer, (json{{"err", std::string("Not allowed to open url ") + c.url}})) << c.url;
        }
    }
    EXPECT_EQ(openings->taken(), expected);
}

// Unlike fs exists, the shell compares the path as written, and only the game folder's own path
// with one trailing slash opens. A same-named folder elsewhere fails the pattern, as do links that
// lead into or away from the game folder and the forms with no slash or two. Anything inside the
// folder, unnormalised forms of it, a relative path, a web address and the empty string fail as
// well.
TEST_F(Access, ShellOpensTheGameFolderAsTheSettingsPageWritesIt) {
    const std::string game = home.game().string() + "/";
    const std::string data = home.app_data().string();
    // A folder of the same names elsewhere, and links of those names that lead to the game folder or away.
    const fs::path elsewhere = home.root() / "elsewhere" / "com.vantorlix-launcher.app" / "game" / "release";
    fs::create_directories(elsewhere);
    fs::create_directories(home.root() / "link" / "com.vantorlix-launcher.app" / "game");
    fs::create_directory_symlink(home.game(),
                                 home.root() / "link" / "com.vantorlix-launcher.app" / "game" / "release");
    fs::create_directories(home.root() / "to");
    fs::create_directory_symlink(home.app_data(), home.root() / "to" / "com.vantorlix-launcher.app");
    const std::string refused[] = {
        elsewhere.string() + "/",
        (home.root() / "link" / "com.vantorlix-launcher.app" / "game" / "release").string() + "/",
        (home.root() / "to" / "com.vantorlix-launcher.app" / "game" / "release").string() + "/",
        "/com.vantorlix-launcher.app/game/release/",
        home.game().string(),
        game + "/",
        game + "version.txt",
        game + "x/",
        data + "/game/beta/",
        data + "/",
        data + "/game/release/../release/",
        data + "/game/./release/",
        "/tmp/../" + game,
        "/tmp/",
        "com.vantorlix-launcher.app/game/release/",
        "https://example.com/",
        "",
    };
    EXPECT_EQ(call("plugin:shell|open", {{"path", game}}), (json{{"ok", nullptr}}));
    for (const auto& path : refused) {
        EXPECT_EQ(
            call("plugin:shell|open", {{"path", path}}),
            (json{{"err", "Scope not allowed: the path \"" + path + "\" does not match the open pattern"}}))
            << path;
    }
    // Only the one accepted path reached the open handler.
    EXPECT_EQ(openings->taken(), (std::vector<std::string>{game}));
}

// Commands without the plugin: prefix are the application's own and are not checked against the
// grants.
TEST_F(Access, ApplicationCommandsPassWithoutAGrant) {
    EXPECT_EQ(call("greet", {{"name", "Ana"}}),
              (json{{"ok", "Hello, Ana! This greeting comes from the launcher's native core."}}));
    // Only the presence of ok is checked here, not the value.
    EXPECT_TRUE(call("get_env", {{"key", "GITHUB_REPO"}}).contains("ok"));
    // Whatever it answers, it is the dispatcher's answer, not a refusal of the grants.
    EXPECT_FALSE(refused_as_not_allowed(call("has_internet_access"), "has_internet_access"));
}

// Posts twelve messages, four commands from each of three foreign origins with distinct reply ids
// counting up from 100, then makes one call from the page's own origin.
TEST_F(Access, PagesOfAnotherOriginReachNothing) {
    std::uint64_t reply = 100;
    for (const char* origin : {"https://example.com/", "http://localhost/", "vantorlix://evil/"}) {
        for (const auto& [cmd, args] : {std::pair<const char*, json>{"greet", {{"name", "x"}}},
                                        {"plugin:app|version", json::object()},
                                        {"plugin:store|load", {{"path", "settings.json"}}},
                                        {"plugin:opener|open_url", {{"url", "https://example.com/"}}}}) {
            // post hands the raw message and its origin to the app directly, bypassing call, so no
            // answer is awaited here.
            page.app().post(json{{"cmd", cmd}, {"args", args}, {"reply", reply++}}.dump(), origin);
        }
    }
    // Messages are handled in order, so once this one is answered every earlier one has been handled.
    EXPECT_EQ(call("plugin:app|version"), (json{{"ok", "0.3.1"}}));
    // page.items() holds a single entry after the final call, so none of the foreign posts added
    // one.
    EXPECT_EQ(page.items().size(), 1U);
    // Nothing was opened either, so the foreign open_url never reached the handler.
    EXPECT_TRUE(openings->taken().empty());
}

}  // namespace
