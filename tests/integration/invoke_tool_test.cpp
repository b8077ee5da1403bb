// tools/invoke: JSON lines in, one JSON line per answer out, in order, ending when every answer is written.

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/runtime.hpp"
#include "integration/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

std::vector<json> run_tool(const std::string& input, int* exit_code = nullptr,
                           const std::map<std::string, std::optional<std::string>>& env = {}) {
    auto result = vantorlix::testing::run_process(
        {(vantorlix::testing::binary_dir() / "tools" / "invoke").string()}, env, input);
    if (exit_code != nullptr) *exit_code = result.exit_code;
    std::vector<json> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(json::parse(line));
    return lines;
}

TEST(InvokeTool, AnswersEveryLineInOrder) {
    int exit_code = -1;
    auto lines = run_tool(
        R"({"cmd": "greet", "args": {"name": "Ana"}}
{"cmd": "get_env", "args": {"key": "GITHUB_REPO"}}
{"cmd": "greet"}
{"cmd": "greet", "bytes": "AAEC"}
{"cmd": "get_random_messages", "bytes": "AAEC"}
{"cmd": "Greet", "args": {}}
{"cmd": "plugin:window|maximize", "args": {"label": "main"}}
{"cmd": "plugin:event|listen", "args": {"event": "download_progress", "handler": 1}}
)",
        &exit_code);
    EXPECT_EQ(exit_code, 0);
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_TRUE(lines[0]["ok"].get<std::string>().starts_with("Hello, Ana!"));
    EXPECT_EQ(lines[1], (json{{"cmd", "get_env"}, {"ok", "vantorlix-launcher"}}));
    EXPECT_EQ(
        lines[2],
        (json{{"cmd", "greet"},
              {"err", "invalid args `name` for command `greet`: command greet missing required key name"}}));
    EXPECT_EQ(lines[3]["err"],
              "invalid args `name` for command `greet`: command greet expected a value for key name "
              "but the IPC call used a bytes payload");
    EXPECT_EQ(lines[4],
              (json{{"cmd", "get_random_messages"}, {"ok", {"text.1", "text.2", "text.3", "text.4"}}}));
    EXPECT_EQ(lines[5], (json{{"cmd", "Greet"}, {"err", "Command Greet not found"}}));
    // Refused before any plugin code runs, naming the command.
    EXPECT_EQ(lines[6]["cmd"], "plugin:window|maximize");
    EXPECT_NE(lines[6]["err"].get<std::string>().find("plugin:window|maximize not allowed"),
              std::string::npos);
    EXPECT_EQ(lines[7]["cmd"], "plugin:event|listen");
    EXPECT_TRUE(lines[7]["ok"].is_number_unsigned());
}

TEST(InvokeTool, ReportsLinesThatAreNotInvokesAndGoesOn) {
    int exit_code = -1;
    auto lines =
        run_tool("not json\n[1]\n{\"args\": {}}\n\n{\"cmd\": \"get_random_messages\"}\n", &exit_code);
    EXPECT_EQ(exit_code, 1);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["cmd"], "get_random_messages");
    // No input at all: nothing to answer, the tool ends at once.
    EXPECT_TRUE(run_tool("", &exit_code).empty());
    EXPECT_EQ(exit_code, 0);
}

TEST(InvokeTool, PassesArgumentsNestedDeeperThanAnyStackToTheLauncher) {
    // Copying or writing out such a value recurses once per level; only moving it reaches the launcher.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string requests[] = {
        R"({"cmd": "greet", "args": {"name": )" + deep + "}}",
        R"({"cmd": "greet", "args": )" + deep + "}",
        R"({"cmd": "get_random_messages", "args": )" + deep + "}",
        R"({"cmd": "plugin:window|maximize", "args": )" + deep + "}",
        R"({"cmd": "plugin:store|load", "args": {"path": "settings.json"}})",
        R"({"cmd": "plugin:store|set", "args": {"rid": 1, "key": "deep", "value": )" + deep + "}}",
        // An asynchronous command takes the invoke, arguments and all, into its task before reading them.
        R"({"cmd": "get_installed_version", "args": {"typeValue": "r", "destDir": )" + deep + "}}",
        R"({"cmd": "get_env", "args": {"key": "GITHUB_REPO"}})",
    };
    std::string input;
    for (const auto& request : requests)
        input += request + "\n";
    const vantorlix::testing::TempDir data_home("invoke-deep");
    int exit_code = -1;
    auto lines = run_tool(input, &exit_code, {{"XDG_DATA_HOME", data_home.path().string()}});
    EXPECT_EQ(exit_code, 0);
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[0]["err"],
              "invalid args `name` for command `greet`: invalid type: array, expected a string");
    EXPECT_EQ(lines[1]["err"],
              "invalid args `name` for command `greet`: command greet missing required key name");
    EXPECT_EQ(lines[2]["ok"], (json{"text.1", "text.2", "text.3", "text.4"}));
    EXPECT_EQ(lines[3]["err"], "Command plugin:window|maximize not allowed");
    EXPECT_EQ(lines[4], (json{{"cmd", "plugin:store|load"}, {"ok", 1}}));
    EXPECT_EQ(lines[5]["err"], "the value for the key \"deep\" is nested deeper than 128 levels");
    // The task answers whenever it is done, before or after the last line.
    std::map<std::string, json> rest{{lines[6]["cmd"], lines[6]}, {lines[7]["cmd"], lines[7]}};
    EXPECT_EQ(rest["get_env"], (json{{"cmd", "get_env"}, {"ok", "vantorlix-launcher"}}));
    EXPECT_EQ(
        rest["get_installed_version"]["err"],
        "invalid args `destDir` for command `get_installed_version`: invalid type: array, expected a string");
}

// The reading thread of the game-folder watcher is refused: the watcher reports that it could not be made
// and tries again, as for any other failure to make it, and the tool goes on. The threads before it: the
// context thread, the workers, the loop and the watcher's own.
TEST(InvokeTool, WatcherWhoseReadingThreadIsRefusedTriesAgain) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime makes a thread of its own among the tool's";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's runtime makes a thread of its own among the tool's";
#endif
#endif
    const vantorlix::testing::TempDir data_home("invoke-watch-refused");
    const auto reader = 1 + framework::Runtime::default_threads() + 1 + 1 + 1;
    // Standard error joins the answers, in the order written.
    vantorlix::testing::PipedChild tool({"/bin/sh", "-c", "exec \"$0\" 2>&1",
                                         (vantorlix::testing::binary_dir() / "tools" / "invoke").string()},
                                        {{"XDG_DATA_HOME", data_home.path().string()},
                                         {"LD_PRELOAD", VANTORLIX_THREAD_REFUSAL},
                                         {"VANTORLIX_REFUSE_THREADS", std::to_string(reader)}});
    ASSERT_TRUE(tool.write(R"({"cmd": "watch_game_folder", "args": {"basePath": ")" +
                           data_home.path().string() +
                           R"(", "releaseType": "r"}})"
                           "\n"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool answered = false;
    bool retrying = false;
    while (!retrying) {
        const auto line = tool.read_line(deadline);
        ASSERT_TRUE(line.has_value()) << "the tool ended, or said nothing more before the deadline";
        answered = answered || *line == R"({"cmd":"watch_game_folder","ok":null})";
        retrying = *line == "❌ Failed to create watcher. Retrying in 2s...";
    }
    EXPECT_TRUE(answered);
    tool.close_input();
    std::vector<std::string> rest;
    EXPECT_TRUE(tool.drain(deadline, &rest));
    EXPECT_EQ(tool.wait(), 0);
}

}  // namespace
