/*
 * Checks the permission layer: the glob matcher, the grants built into the application context,
 * how a resolved capability document compiles into an Authority that accepts or refuses each
 * command, and the reasons resolve gives for documents it refuses. Each table of cases is looped
 * with the failing input written into the message.
 */
#include "framework/acl.hpp"

#include <set>

#include <gtest/gtest.h>

#include "app/app_context.hpp"

namespace {

using framework::acl::Authority;
using framework::acl::glob_match;
using nlohmann::json;

TEST(Glob, MatchesWildcardsWithAndWithoutASeparator) {
    struct Case {
        const char* pattern;
        const char* text;
        char separator;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", '\0', true},
        {"main", "main2", '\0', false},
        {"main", "mai", '\0', false},
        {"main", "MAIN", '\0', false},
        {"ma?n", "main", '\0', true},
        {"*", "", '\0', true},
        {"https://*", "https://discord.gg/x?y#z", '\0', true},
        {"https://*", "http://discord.gg/", '\0', false},
        {"https://*", "xhttps://a", '\0', false},
        {"*.example.com", "a.b.example.com", '\0', true},
        {"/a/*/c", "/a/b/c", '/', true},
        {"/a/*/c", "/a/b/x/c", '/', false},
        {"/a/**/c", "/a/b/x/c", '/', true},
        {"/a/*", "/a/b/c", '/', false},
        {"/a/?", "/a//", '/', false},
        {"/a/game/release", "/a/game/release/x", '/', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text, c.separator), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(Grants, TheWindowMainHoldsExactlyTheFifteenCommands) {
    const auto context = vantorlix::generate_context();
    std::set<std::string> commands;
    // Every grant must name only the window main, no web views, and local pages. A false second
    // member from insert means a command was granted twice.
    for (const auto& grant : context.access.grants) {
        EXPECT_EQ(grant["windows"], json::array({"main"}));
        EXPECT_EQ(grant["webviews"], json::array());
        EXPECT_EQ(grant["local"], true);
        EXPECT_TRUE(commands.insert(grant["command"].get<std::string>()).second) << grant;
    }
    EXPECT_EQ(commands, (std::set<std::string>{
                            "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                            "plugin:path|resolve_directory", "plugin:store|load", "plugin:store|keys",
                            "plugin:store|get", "plugin:store|set", "plugin:store|save",
                            "plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging",
                            "plugin:opener|open_url", "plugin:fs|exists", "plugin:shell|open"}));
    // File access is scoped to the one game folder and opening to https links, with nothing denied
    // in either.
    EXPECT_EQ(context.access.scopes,
              (json{{"fs", {{"allow", {{{"path", "$APPDATA/game/release"}}}}, {"deny", json::array()}}},
                    {"opener", {{"allow", {{{"url", "https://*"}}}}, {"deny", json::array()}}}}));
}

TEST(Grants, FollowTheWindowPatternAndTheLocalPagesOnly) {
    auto access = framework::acl::resolve(json::parse(R"({"capabilities": [
        {"windows": ["main"], "local": true, "permissions": ["plugin:app|version"]},
        {"windows": ["tool-*"], "local": false, "permissions": ["plugin:app|name"]}]})"));
    ASSERT_TRUE(access) << access.error().message;
    auto authority = Authority::compile(*access);
    ASSERT_TRUE(authority);
    struct Case {
        const char* command;
        const char* window;
        bool local;
        bool allowed;
    };
    // A command passes only with the window, the locality and the exact name of a capability that
    // grants it. 'main2' misses the 'main' pattern, a non-local page is refused what a local
    // capability grants, and one character short or extra ('versio', 'version ') is refused.
    const Case cases[] = {
        {"plugin:app|version", "main", true, true},   {"plugin:app|version", "main", false, false},
        {"plugin:app|version", "main2", true, false}, {"plugin:app|version", "tool-1", true, false},
        {"plugin:app|name", "tool-1", false, true},   {"plugin:app|name", "main", true, false},
        {"plugin:app|versio", "main", true, false},   {"plugin:app|version ", "main", true, false},
    };
    for (const auto& c : cases) {
        auto checked = authority->check(c.command, c.window, c.window, c.local);
        EXPECT_EQ(checked.has_value(), c.allowed) << c.command << " from " << c.window;
        if (!checked) {
            EXPECT_EQ(checked.error(), std::string("Command ") + c.command + " not allowed");
        }
    }
}

TEST(Grants, ADocumentThatDoesNotParseIsRefusedWithItsReason) {
    struct Case {
        const char* document;
        const char* reason;
    };
    // Each reason is matched as a substring of resolve's message, so only the telling part of the
    // text is pinned.
    const Case cases[] = {
        {R"({"capabilities": [{"windows": [""], "local": true, "permissions": []}]})",
         "empty window pattern"},
        {R"({"capabilities": [{"windows": ["ma in"], "local": true, "permissions": []}]})",
         "no label may hold"},
        {R"({"capabilities": [{"windows": ["main"], "local": true, "permissions": ["greet"]}]})",
         "not a plugin command name"},
        {R"({"capabilities": [{"windows": ["main"], "permissions": []}]})", "local: missing"},
        {R"({"capabilities": [], "scopes": {"fs": {"allow": ["$APPDATA"]}}})", "object of one key"},
    };
    for (const auto& c : cases) {
        auto access = framework::acl::resolve(json::parse(c.document));
        ASSERT_FALSE(access) << c.document;
        EXPECT_NE(access.error().message.find(c.reason), std::string::npos) << access.error().message;
    }
}

}  // namespace
