// The fatal paths of start-up, run on the test build of the launcher with a fault injected.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "integration/process.hpp"
#include "platform/instance/instance.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using vantorlix::testing::ProcessResult;

// Every fatal path ends within moments; the bound only keeps a launcher that went on running (a window that
// opened after all) from holding the suite.
constexpr auto kDeadline = std::chrono::minutes(2);

std::string launcher() {
    return (vantorlix::testing::binary_dir() / "vantorlix-launcher-test").string();
}

// The text without the lines a sanitizer's runtime adds ("==PID==WARNING: ..."), which the launcher does not
// write.
std::string without_sanitizer_remarks(const std::string& text) {
    std::string kept;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string_view line(text.data() + start, end - start);
        if (!line.starts_with("==")) kept.append(line);
        start = end;
    }
    return kept;
}

ProcessResult run_launcher(const std::vector<std::string>& argv,
                           std::map<std::string, std::optional<std::string>> env) {
    // A data folder of its own: the user's usual one may be held by a launcher of theirs or of another test.
    const vantorlix::testing::TempDir data("startup-data");
    env.emplace("XDG_DATA_HOME", data.path().string());
    return vantorlix::testing::run_process(argv, env, {}, kDeadline);
}

TEST(Startup, FatalPathsWriteOneLineAndExitWith101) {
    struct Case {
        const char* what;
        std::optional<std::string> fault;
        std::vector<std::string> extra_args;
        std::string message_start;
    };
    const Case cases[] = {
        {"thread", "thread", {}, "unable to create thread with 8MiB stack: "},
        {"thread, with arguments",
         "thread",
         {"--help", "--version", "index.html"},
         "unable to create thread with 8MiB stack: "},
        {"context",
         "context",
         {},
         "the generated application context failed during its creation: injected fault"},
        {"no display", std::nullopt, {}, "error while running application: cannot open the display"},
        {"no display, with arguments",
         std::nullopt,
         {"--display=:0"},
         "error while running application: cannot open the display"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{launcher()};
        argv.insert(argv.end(), c.extra_args.begin(), c.extra_args.end());
        auto result = run_launcher(argv, {{"VANTORLIX_TEST_FAULT", c.fault},
                                          {"DISPLAY", std::nullopt},
                                          {"WAYLAND_DISPLAY", std::nullopt}});
        ASSERT_FALSE(result.timed_out) << c.what;
        EXPECT_EQ(result.exit_code, 101) << c.what;
        EXPECT_TRUE(result.err.starts_with(c.message_start)) << c.what << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.what << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << c.what;
    }
}

TEST(Startup, RunningOutOfMemoryWhileTheContextIsBuiltAbortsNamingTheSize) {
    // The abort would leave a core file for nothing; the child inherits the limit.
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    core.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
    // Under AddressSanitizer the refused request (2^62 bytes) must come back as a null pointer, as from
    // malloc.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string(asan != nullptr ? asan : "") + ":allocator_may_return_null=1";

    auto result = run_launcher({launcher()}, {{"VANTORLIX_TEST_FAULT", "memory"},
                                              {"ASAN_OPTIONS", asan_options},
                                              {"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(without_sanitizer_remarks(result.err),
              "memory allocation of 4611686018427387904 bytes failed\n");
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_TRUE(result.out.empty());
}

TEST(Startup, ProductionBuildIgnoresTheFaultVariable) {
    // Without a display the production build fails at the display, not at the injected thread fault.
    auto result = run_launcher(
        {(vantorlix::testing::binary_dir() / "vantorlix-launcher").string()},
        {{"VANTORLIX_TEST_FAULT", "thread"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_TRUE(result.err.starts_with("error while running application: ")) << result.err;
}

TEST(Startup, ARefusedConfigurationStopsTheBuildWith101) {
    vantorlix::testing::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no X server could be started";
    auto result = run_launcher({launcher()}, {{"VANTORLIX_TEST_FAULT", "build"}, {"DISPLAY", x.display()}});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_NE(
        result.err.find("error while running application: a window with the label `main` already exists\n"),
        std::string::npos)
        << result.err;
}

// The test holds a data folder as a running launcher would, and answers for it (or stays silent). The
// launcher runs without a display: a start that finds its folder held never gets as far as needing one.
TEST(Startup, AStartForAHeldDataFolderAsksTheHolderAndEndsWritingNothing) {
    enum class Holder { Answers, Silent, HoldsAnotherFolder };
    struct Case {
        const char* what;
        Holder holder;
        int exit_code;
        std::string message_start;  // empty: nothing on standard error
    };
    const Case cases[] = {
        {"answered", Holder::Answers, 0, ""},
        {"silent", Holder::Silent, 1, "a launcher is already running for "},
        // Another data folder is no obstacle: the start goes on, and stops only at the missing display.
        {"another folder", Holder::HoldsAnotherFolder, 101,
         "error while running application: cannot open the display"},
    };
    for (const auto& c : cases) {
        const vantorlix::testing::TempDir data("startup-held");
        const auto folder = data.path() / "com.vantorlix-launcher.app";
        std::mutex mutex;  // before the claim, whose serving thread uses both
        std::vector<std::string> messages;
        auto claim = vantorlix::platform::instance::claim(
            c.holder == Holder::HoldsAnotherFolder ? data.path() / "other" : folder);
        ASSERT_TRUE(claim && *claim) << c.what;
        if (c.holder == Holder::Answers) {
            (*claim)->serve([&](vantorlix::platform::instance::Request request) {
                const std::lock_guard lock(mutex);
                messages.push_back(request.message());
                std::move(request).answer();
            });
        }
        const auto before = vantorlix::testing::snapshot(data.path());
        auto result = vantorlix::testing::run_process({launcher()},
                                                      {{"XDG_DATA_HOME", data.path().string()},
                                                       {"DESKTOP_STARTUP_ID", "desktop-launch_TIME42"},
                                                       {"DISPLAY", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt}},
                                                      {}, kDeadline);
        ASSERT_FALSE(result.timed_out) << c.what;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what << ": " << result.err;
        const std::string err = without_sanitizer_remarks(result.err);
        EXPECT_TRUE(err.starts_with(c.message_start)) << c.what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.message_start.empty() ? 0 : 1)
            << c.what << ": " << err;
        EXPECT_TRUE(result.out.empty()) << c.what;
        if (c.holder == Holder::HoldsAnotherFolder) continue;
        EXPECT_EQ(vantorlix::testing::snapshot(data.path()), before)
            << c.what << ": the start wrote to the data folder";
        const std::lock_guard lock(mutex);
        EXPECT_EQ(messages, (c.holder == Holder::Answers ? std::vector<std::string>{"desktop-launch_TIME42"}
                                                         : std::vector<std::string>{}))
            << c.what;
    }
}

}  // namespace
