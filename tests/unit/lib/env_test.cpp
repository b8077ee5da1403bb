/*
 * Checks the launcher's environment lookup. ENV() yields one lazily built map that every caller
 * shares, and get_env reads a key from it as an optional. The get_env command answers only the
 * exact keys that map holds and takes nothing from the process environment.
 */
#include "commands/core/env.hpp"

#include "commands/core/build_config.hpp"

#include <cstdlib>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "integration/page_driver.hpp"

namespace {

using nlohmann::json;

TEST(Env, TwoThreadsRacingTheFirstUseSeeOneMap) {
    // This runs first in its own process (each test is its own process under ctest), so the map is unbuilt.
    std::latch start(2);
    const vantorlix::commands::EnvMap* seen[2] = {};
    std::string values[2];
    {
        // The two threads use the entry points in opposite order, so either one may be the one
        // that builds the map.
        std::jthread a([&] {
            // Both threads are released together to race the first use.
            start.arrive_and_wait();
            seen[0] = &vantorlix::commands::ENV();
            values[0] = vantorlix::commands::get_env("GITHUB_REPO").value_or("");
        });
        std::jthread b([&] {
            start.arrive_and_wait();
            values[1] = vantorlix::commands::get_env("GITHUB_REPO").value_or("");
            seen[1] = &vantorlix::commands::ENV();
        });
    }
    // Both jthreads joined at the closing brace above, so the arrays are complete here.
    EXPECT_EQ(values[0], "vantorlix-launcher");
    EXPECT_EQ(values[1], "vantorlix-launcher");
    // One address: the map was built once.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->size(), 2U);
}

TEST(Env, GetEnvCommandAnswersOnlyTheTwoExactKeys) {
    ::setenv("GITHUB_TOKEN", "secret", 1);
    framework::Builder builder;
    builder.invoke_handler(vantorlix::make_invoke_handler(std::make_shared<vantorlix::Services>()));
    vantorlix::testing::PageDriver page(std::move(builder));
    struct Case {
        std::string key;
        json answer;
    };
    // GITHUB_TOKEN was just set in the process environment yet is not found, and neither is PATH.
    // Only the map's keys answer, matched exactly, and a miss quotes the key as it was sent.
    const Case cases[] = {
        {"GITHUB_REPO", {{"ok", "vantorlix-launcher"}}},
        {"GITHUB_OWNER", {{"ok", std::string(vantorlix::build_config::github_owner())}}},
        {"github_repo", {{"err", "ENV key 'github_repo' not found"}}},
        {"GITHUB_REPO ", {{"err", "ENV key 'GITHUB_REPO ' not found"}}},
        {"", {{"err", "ENV key '' not found"}}},
        {"GITHUB_TOKEN", {{"err", "ENV key 'GITHUB_TOKEN' not found"}}},
        {"PATH", {{"err", "ENV key 'PATH' not found"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page.call("get_env", {{"key", c.key}}), c.answer) << c.key;
    // A non-string key fails while the arguments are read, before any lookup.
    EXPECT_EQ(
        page.call("get_env", {{"key", true}}),
        (json{
            {"err",
             "invalid args `key` for command `get_env`: invalid type: boolean `true`, expected a string"}}));
    ::unsetenv("GITHUB_TOKEN");
}

}  // namespace
