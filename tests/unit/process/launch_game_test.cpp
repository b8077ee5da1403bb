/*
 * Tests launch_game against a shell script standing in for the game under base/game/release. Each
 * run of the script writes what it sees of its own process into a file named after its pid in a
 * runs folder: working directory, argument count, argv[0], parent, pid, session and one inherited
 * variable. wait_for_runs polls that folder until enough runs appear, since launch_game returns
 * before the game has run. The tests check the successful launch, a relative base folder, and the
 * error text for each way a launch can fail.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/game/launch_game.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantorlix::commands::Json;
using vantorlix::commands::launch_game;
using vantorlix::testing::TempDir;

// What one run of the fixture game saw of itself.
struct GameRun {
    std::string cwd;
    std::string argc;
    std::string argv0;
    pid_t parent = 0;
    pid_t pid = 0;
    // Field six of /proc/<pid>/stat, the script's session id.
    pid_t session = 0;
    std::string probe;  // an environment variable of the launcher
};

// A game folder under `base` whose game records each run into its own file in `runs`.
void install_game(const fs::path& base, const fs::path& runs) {
    const fs::path game = base / "game" / "release";
    fs::create_directories(game);
    fs::create_directories(runs);
    // The record is written to a .tmp file and then renamed, so a reader only ever sees complete
    // records; $$ keeps each run's file apart.
    std::ofstream(game / "Vantorlix.exe")
        << "#!/bin/sh\n"
        << "out=" << runs.string() << "/run.$$\n"
        << "{ pwd; echo \"$#\"; echo \"$0\"; echo \"$PPID\"; echo \"$$\";\n"
        << "  cut -d' ' -f6 /proc/$$/stat; echo \"$VANTORLIX_LAUNCH_PROBE\";"
        << " } > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    // Without the execute bit the launch would fail with Permission denied, as the NotExecutable
    // case relies on.
    fs::permissions(game / "Vantorlix.exe", fs::perms::owner_all);
}

// Gives up after 20 seconds and returns what it found, which may be fewer than count; callers
// check the size themselves.
std::vector<GameRun> wait_for_runs(const fs::path& runs, std::size_t count) {
    std::vector<GameRun> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each pass rereads the whole folder, so earlier results are dropped rather than counted
        // twice.
        found.clear();
        for (const auto& entry : fs::directory_iterator(runs)) {
            if (entry.path().extension() == ".tmp") continue;
            std::ifstream in(entry.path());
            GameRun run;
            in >> run.cwd >> run.argc >> run.argv0 >> run.parent >> run.pid >> run.session;
            in >> run.probe;
            found.push_back(run);
        }
        if (found.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
}

TEST(LaunchGame, StartsEachGameDetachedInTheGameFolder) {
    TempDir dir{"launch"};
    install_game(dir.path() / "base", dir.path() / "runs");
    // Canonical form, to compare with the directory the script prints with pwd.
    const fs::path game = fs::canonical(dir.path() / "base" / "game" / "release");
    // Were the test already in the game folder, the cwd check could not show that the launcher
    // moved there.
    ASSERT_NE(fs::current_path(), game);
    ::setenv("VANTORLIX_LAUNCH_PROBE", "inherited", 1);  // NOLINT(concurrency-mt-unsafe): no other thread yet

    // Both "R" and "Release" name the release folder; null means the game was started, without
    // waiting for it to end.
    EXPECT_EQ(launch_game((dir.path() / "base").string(), "R"), Json(nullptr));
    EXPECT_EQ(launch_game((dir.path() / "base").string(), "Release"), Json(nullptr));
    // Neither game, nor anything it went through, is a child left for the launcher to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const auto runs = wait_for_runs(dir.path() / "runs", 2);
    ASSERT_EQ(runs.size(), 2u);
    // Two pids show that each call started its own process.
    EXPECT_NE(runs[0].pid, runs[1].pid);
    for (const GameRun& run : runs) {
        EXPECT_EQ(run.cwd, game.string());
        EXPECT_EQ(run.argc, "0");
        EXPECT_EQ(run.argv0, (game / "Vantorlix.exe").string());
        // The game's parent is not the test process, so it was not left as a direct child.
        EXPECT_NE(run.parent, ::getpid());
        EXPECT_NE(run.session, ::getsid(0));  // a session of its own, away from the launcher's
        EXPECT_EQ(run.probe, "inherited");
    }
}

TEST(LaunchGame, RelativeBaseFolderIsReadFromTheLauncherFolder) {
    TempDir dir{"launch"};
    install_game(dir.path() / "base", dir.path() / "runs");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const auto answer = launch_game("base", "r");
    // The old directory is restored before any check, so a failure cannot leave later tests in the
    // temporary folder.
    fs::current_path(previous);
    EXPECT_EQ(answer, Json(nullptr));

    const auto runs = wait_for_runs(dir.path() / "runs", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cwd, fs::canonical(dir.path() / "base" / "game" / "release").string());
}

TEST(LaunchGame, ReportsWhyTheGameCouldNotStart) {
    enum class Game { Missing, NoFolder, NotExecutable, NotAProgram, Installed };
    struct Case {
        const char* name;
        Game game;
        const char* type;
        const char* error;
        std::string base_tail = {};  // after the base folder; a NUL would cut the path short
    };
    const Case cases[] = {
        {"no game folder", Game::NoFolder, "r",
         "Failed to launch the game: No such file or directory (os error 2)"},
        {"no executable", Game::Missing, "r",
         "Failed to launch the game: No such file or directory (os error 2)"},
        {"not executable", Game::NotExecutable, "r",
         "Failed to launch the game: Permission denied (os error 13)"},
        {"damaged executable", Game::NotAProgram, "r",
         "Failed to launch the game: Exec format error (os error 8)"},
        {"unknown release type", Game::Installed, "beta", "Invalid release type"},
        {"base holding a NUL", Game::Installed, "r",
         "Failed to launch the game: Invalid argument (os error 22)", std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"launch"};
        const fs::path game = dir.path() / "game" / "release";
        if (c.game != Game::NoFolder) fs::create_directories(game);
        if (c.game == Game::NotExecutable || c.game == Game::NotAProgram || c.game == Game::Installed) {
            std::ofstream(game / "Vantorlix.exe")
                << (c.game == Game::NotAProgram ? "\x7f\x01garbage" : "#!/bin/sh\n");
            fs::permissions(game / "Vantorlix.exe", c.game == Game::NotExecutable
                                                        ? fs::perms::owner_read | fs::perms::owner_write
                                                        : fs::perms::owner_all);
        }
        // The NUL case appends its byte to the base folder, so the path cannot reach the system
        // intact and the call reports Invalid argument.
        const auto answer = launch_game(dir.path().string() + c.base_tail, c.type);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
}

}  // namespace
