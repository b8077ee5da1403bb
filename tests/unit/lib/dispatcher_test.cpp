/*
 * Exercises the launcher's command dispatcher the way a page reaches it: launcher_builder installs
 * the application's invoke handler over a new Services object, and a PageDriver sends each command
 * and hands back its reply as a JSON object holding either "ok" or "err". Argument errors share
 * one shape, "invalid args `key` for command `name`: " followed by the reason, and several
 * expectations rebuild that text by hand. The asynchronous test swaps in a one-entry table and a
 * latch, so it can see replies that arrive after dispatch has already returned.
 */
#include <atomic>
#include <latch>
#include <string>

#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "integration/page_driver.hpp"

namespace {

using nlohmann::json;
using vantorlix::testing::PageDriver;

// A fresh Services per call, so each page built from it starts with its own state.
framework::Builder launcher_builder() {
    framework::Builder builder;
    builder.invoke_handler(vantorlix::make_invoke_handler(std::make_shared<vantorlix::Services>()));
    return builder;
}

TEST(Dispatcher, MatchesNamesExactly) {
    PageDriver page(launcher_builder());
    // Near misses of real names: a change of case, surrounding whitespace, a newline, one extra or
    // one missing character. Each must miss, so the lookup neither folds case, trims nor matches
    // prefixes.
    const char* not_found[] = {
        "Greet", "GREET", "greet ", " greet", "greet\n", "greetx", "gree", "get_env ", "Get_env",
        "get_random_message", "get_random_messagez",
        // Length 18 like three commands of the set, but none of them (two differ only in case).
        "get_latest_versiom", "get_installed_vers", "update_in_gameopt_", "get_latest_Version",
        "remove_folder_typE"};
    for (const char* name : not_found) {
        // The error quotes the name exactly as sent, e.g. "Command GREET not found".
        EXPECT_EQ(page.call(name, {{"name", "x"}}),
                  (json{{"err", std::string("Command ") + name + " not found"}}))
            << name;
    }
    // The same arguments under the exact name succeed, so every miss above comes from the name
    // alone.
    EXPECT_TRUE(page.call("greet", {{"name", "x"}}).contains("ok"));
}

TEST(Dispatcher, GreetAndRandomMessages) {
    PageDriver page(launcher_builder());
    // Only the start of the greeting is fixed here, and the non-ASCII name must come back intact.
    auto greeting = page.call("greet", {{"name", "Zoë"}})["ok"].get<std::string>();
    EXPECT_TRUE(greeting.starts_with("Hello, Zoë!")) << greeting;

    const std::string prefix = "invalid args `name` for command `greet`: ";
    struct Case {
        json args;
        std::string error;
    };
    // A key that differs only in case counts as missing, and null is a type error rather than an
    // absent key.
    const Case cases[] = {
        {json::object(), prefix + "command greet missing required key name"},
        {{{"Name", "x"}}, prefix + "command greet missing required key name"},
        {{{"name", 5}}, prefix + "invalid type: integer `5`, expected a string"},
        {{{"name", nullptr}}, prefix + "invalid type: null, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page.call("greet", c.args), (json{{"err", c.error}})) << c.args;
    // Posted raw so the message can carry a bytes payload in place of args; the answer is then
    // picked up by its reply id, 900.
    page.app().post(R"({"cmd": "greet", "bytes": "AAEC", "reply": 900})");
    EXPECT_EQ(page.reply(900)["err"],
              prefix + "command greet expected a value for key name but the IPC call used a bytes payload");

    const json messages = {"text.1", "text.2", "text.3", "text.4"};
    EXPECT_EQ(page.call("get_random_messages"), (json{{"ok", messages}}));
    // Unknown extra keys are ignored.
    EXPECT_EQ(page.call("get_random_messages", {{"anything", nullptr}}), (json{{"ok", messages}}));
    // A command that reads no key accepts a bytes payload as well.
    page.app().post(R"({"cmd": "get_random_messages", "bytes": "AAEC", "reply": 901})");
    EXPECT_EQ(page.reply(901)["ok"], messages);
}

// An asynchronous command of a test table: it waits for the test to open a gate before it reads its argument.
struct Gate {
    // Count 1: every gated task waits until the single count_down in the test.
    std::latch open{1};
    std::atomic<bool> body_ran{false};
};
// The adapter function captures nothing, so it reaches the Gate through this pointer. It must be
// set before a gated command is sent, and it is cleared when the test ends.
Gate* gate = nullptr;  // NOLINT: reached from a plain adapter function, set by the one test that uses it

// Blocks before reading its argument, so both the success and the missing-key error come from the
// task after dispatch returned. Bad arguments come back as std::unexpected carrying the error as
// JSON, and good ones as the destDir string.
asio::awaitable<vantorlix::commands::Result> gated_command(framework::Invoke& invoke, vantorlix::Services&) {
    gate->open.wait();
    auto args = framework::read_args<std::string>(invoke, {"destDir"});
    if (!args) co_return std::unexpected(json(args.error()));
    gate->body_ran = true;
    co_return json(std::get<0>(*args));
}

TEST(Dispatcher, AsyncCommandsAnswerFromTheirTaskAfterTheDispatcherReturned) {
    Gate the_gate;
    gate = &the_gate;
    static constexpr vantorlix::Command kTable[] = {{"gated", &gated_command}};
    auto services = std::make_shared<vantorlix::Services>();
    std::atomic<int> returned{0};
    framework::Builder builder;
    // Wraps dispatch so the test can count how many times it has returned, whatever the command's
    // outcome.
    builder.invoke_handler([&](framework::Invoke& invoke) {
        bool taken = vantorlix::dispatch(kTable, services, invoke);
        ++returned;
        return taken;
    });
    PageDriver page(std::move(builder));

    // send returns the reply id without waiting for the answer.
    auto ok = page.send("gated", {{"destDir", "/data"}});
    auto missing = page.send("gated", json::object());
    auto unknown = page.send("gate", json::object());
    // "gate" is not in the table, so it is answered at once even though the other two tasks are
    // blocked.
    EXPECT_EQ(page.reply(unknown)["err"], "Command gate not found");
    // The dispatcher returned for all three while both tasks are still held at the gate.
    EXPECT_EQ(returned.load(), 3);
    // Only the not-found reply has reached the page; both gated replies are still pending.
    EXPECT_EQ(page.items().size(), 1U);

    // Releasing the latch lets both held tasks read their arguments and answer.
    the_gate.open.count_down();
    EXPECT_EQ(page.reply(ok)["ok"], "/data");
    EXPECT_EQ(page.reply(missing)["err"],
              "invalid args `destDir` for command `gated`: command gated missing required key destDir");
    // The Gate lives on this test's stack, so the pointer must not outlive it.
    gate = nullptr;
}

}  // namespace

// Keys are read in a fixed order, and the first absent one is named. update_in_gameopts with
// destDir and value but no key reports key, and once key is present it reports overwrite.
// launch_game given only typeValue still reports destDir, so destDir is read first.
TEST(Dispatcher, ReadsEachCommandsArgumentsInTableOrder) {
    // With no arguments at all, each command names its first key; with the first keys present, the next one.
    PageDriver page(launcher_builder());
    struct Case {
        const char* command;
        json args;
        const char* first_missing;
    };
    const Case cases[] = {
        {"watch_game_folder", json::object(), "basePath"},
        {"watch_game_folder", {{"basePath", "/nowhere"}}, "releaseType"},
        {"check_game_folder_status", json::object(), "basePath"},
        {"get_installed_version", json::object(), "destDir"},
        {"remove_folder_type", {{"destDir", "/nowhere"}}, "typeValue"},
        {"update_in_gameopts", {{"destDir", "/nowhere"}, {"value", "en"}}, "key"},
        {"update_in_gameopts", {{"destDir", "/nowhere"}, {"key", "lang"}, {"value", "en"}}, "overwrite"},
        {"launch_game", {{"typeValue", "r"}}, "destDir"},
    };
    for (const auto& c : cases) {
        // E.g. "invalid args `basePath` for command `watch_game_folder`: command watch_game_folder
        // missing required key basePath".
        const std::string expected = std::string("invalid args `") + c.first_missing + "` for command `" +
                                     c.command + "`: command " + c.command + " missing required key " +
                                     c.first_missing;
        EXPECT_EQ(page.call(c.command, c.args), (json{{"err", expected}})) << c.command;
    }
}

TEST(Dispatcher, CommandsThatTakeAReleaseTypeRefuseOthersBeforeTouchingAnything) {
    PageDriver page(launcher_builder());
    // The release type is checked first: each answer is the type error and says nothing about the
    // folder argument.
    const json bad_type = {{"destDir", "/nowhere"}, {"typeValue", "beta"}};
    for (const char* command : {"get_installed_version", "remove_folder_type", "launch_game"}) {
        EXPECT_EQ(page.call(command, bad_type), (json{{"err", "Invalid release type"}})) << command;
    }
    EXPECT_EQ(page.call("watch_game_folder", {{"basePath", "/nowhere"}, {"releaseType", "releases"}}),
              (json{{"err", "Invalid release type"}}));
    // check_game_folder_status takes the type raw and never fails.
    EXPECT_EQ(page.call("check_game_folder_status", {{"basePath", "/"}, {"releaseType", "nowhere-at-all"}}),
              (json{{"ok", false}}));
}
