// The framework's own commands beyond what the page is granted, with a context that grants them.

#include <gtest/gtest.h>

#include "integration/page_driver.hpp"
#include "integration/plugins/launcher_app.hpp"

namespace {

using nlohmann::json;
using vantorlix::testing::PageDriver;

// A page that has only the framework's own commands (no invoke handler, no added plugin), with a
// fixed identifier, name and version, and only the listed commands granted.
PageDriver granted(std::initializer_list<std::string_view> commands) {
    auto context = vantorlix::testing::main_window_context();
    context.config.identifier = "com.example.app";
    context.package_info.name = "example";
    // Reads back as "1.2.3-beta.1": the pre-release part joins with a hyphen, and the empty last
    // part adds nothing.
    context.package_info.version = {1, 2, 3, "beta.1", ""};
    vantorlix::testing::grant(context, commands);
    return PageDriver(framework::Builder(), std::move(context));
}

TEST(CorePlugins, AppAnswersTheVersionAndName) {
    auto page = granted({"plugin:app|version", "plugin:app|name"});
    EXPECT_EQ(page.call("plugin:app|version"), (json{{"ok", "1.2.3-beta.1"}}));
    EXPECT_EQ(page.call("plugin:app|name"), (json{{"ok", "example"}}));
}

TEST(CorePlugins, PathResolvesTheBaseFoldersByTheXdgConventions) {
    vantorlix::testing::DataHome home;
    // The trailing slash does not double: the answer is "/cfg/com.example.app".
    setenv("XDG_CONFIG_HOME", "/cfg/", 1);
    setenv("XDG_CACHE_HOME", "relative/cache", 1);  // ignored: the convention wants an absolute path
    // Saved so that HOME can be set back at the end.
    const std::string old_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", "/home/player", 1);
    auto page = granted({"plugin:path|resolve_directory"});
    struct Case {
        const char* directory;
        json answer;
    };
    // appData and appLocalData both land under the data home. appCache falls back to HOME/.cache
    // because the relative XDG_CACHE_HOME was ignored. Names are case-sensitive, so "AppData" is
    // refused.
    const Case cases[] = {
        {"appData", {{"ok", (home.root() / "com.example.app").string()}}},
        {"appLocalData", {{"ok", (home.root() / "com.example.app").string()}}},
        {"appConfig", {{"ok", "/cfg/com.example.app"}}},
        {"appCache", {{"ok", "/home/player/.cache/com.example.app"}}},
        {"home", {{"ok", "/home/player"}}},
        {"data", {{"ok", home.root().string()}}},
        {"AppData", {{"err", "unknown base directory \"AppData\""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page.call("plugin:path|resolve_directory", {{"directory", c.directory}}), c.answer)
            << c.directory;
    // A non-string directory is an argument error, not an unknown-folder one.
    EXPECT_EQ(
        page.call("plugin:path|resolve_directory", {{"directory", 14}})["err"],
        "invalid args `directory` for command `plugin:path|resolve_directory`: invalid type: integer `14`, "
        "expected a string");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", old_home.c_str(), 1);
}

TEST(CorePlugins, WindowCommandsReadTheirArgumentsAndFindTheWindow) {
    auto page = granted({"plugin:window|set_size", "plugin:window|set_title", "plugin:window|maximize"});
    struct Case {
        const char* cmd;
        json args;
        bool ok;
    };
    // A call fails for an unknown label or no label at all, a missing height, a zero width, or a
    // non-string title. Only the presence of "ok" is checked, not the error text.
    const Case cases[] = {
        {"plugin:window|maximize", {{"label", "main"}}, true},
        {"plugin:window|maximize", {{"label", "other"}}, false},
        {"plugin:window|maximize", json::object(), false},
        {"plugin:window|set_size", {{"label", "main"}, {"width", 640}, {"height", 480}}, true},
        {"plugin:window|set_size", {{"label", "main"}, {"width", 640}}, false},
        {"plugin:window|set_size", {{"label", "main"}, {"width", 0}, {"height", 480}}, false},
        {"plugin:window|set_title", {{"label", "main"}, {"title", "x"}}, true},
        {"plugin:window|set_title", {{"label", "main"}, {"title", 1}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page.call(c.cmd, c.args).contains("ok"), c.ok) << c.cmd << " " << c.args;
}

TEST(CorePlugins, EmitReachesEveryListenerOfTheName) {
    auto page = granted({"plugin:event|emit"});
    // The ok value of each listen is the id that its deliveries carry.
    const auto first = page.call("plugin:event|listen", {{"event", "tick"}, {"handler", 1}})["ok"];
    const auto second = page.call("plugin:event|listen", {{"event", "tick"}, {"handler", 2}})["ok"];
    // A listener on another name, which the emit must not reach.
    page.call("plugin:event|listen", {{"event", "other"}, {"handler", 3}});
    EXPECT_EQ(page.call("plugin:event|emit", {{"event", "tick"}, {"payload", {1, 2}}}),
              (json{{"ok", nullptr}}));
    std::vector<json> events;
    // Deliveries are the items that carry an "event" key. They arrive in the order the listeners
    // were registered, each with its own id and the same payload.
    for (const auto& item : page.items()) {
        if (item.contains("event")) events.push_back(item);
    }
    EXPECT_EQ(events, (std::vector<json>{{{"event", "tick"}, {"id", first}, {"payload", {1, 2}}},
                                         {{"event", "tick"}, {"id", second}, {"payload", {1, 2}}}}));
}

}  // namespace
