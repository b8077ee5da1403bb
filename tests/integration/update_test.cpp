// download_and_extract over an installed game, against a loopback release server: a release that fails its
// checks leaves the old one installed, and the tag is recorded only in the folder that got the files.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "commands/core/build_config.hpp"
#include "commands/game/download.hpp"
#include "commands/game/versions.hpp"
#include "fixtures/zip/zip_builder.hpp"
#include "release_server.hpp"
#include "run_async.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace build_config = vantorlix::build_config;
using vantorlix::commands::download_and_extract;
using vantorlix::commands::DownloadGate;
using vantorlix::commands::Emit;
using vantorlix::commands::get_installed_version;
using vantorlix::commands::Json;
using vantorlix::commands::Result;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;
using vantorlix::fixtures::run_async;
using vantorlix::testing::build_zip;
using vantorlix::testing::slurp;
using vantorlix::testing::TempDir;
using vantorlix::testing::write_file;
using vantorlix::testing::ZipEntry;

// Each test starts from release v1.0 installed under base_/game/release and publishes v2.0 on the
// loopback server through update(); download_and_extract finds that server through
// VANTORLIX_TEST_API_BASE, which SetUp points at it.
class Updating : public ::testing::Test {
  protected:
    // GITHUB_TOKEN is removed so the requests sent to the loopback server do not depend on the
    // environment the tests run in.
    void SetUp() override {
        ::setenv("VANTORLIX_TEST_API_BASE", server_.base_url().c_str(), 1);
        ::unsetenv("GITHUB_TOKEN");
        // The installed release.
        fs::create_directories(game_ / "data");
        // get_installed_version reads this file back, so installed() gives "v1.0" until an update
        // records another tag here.
        write_file(game_ / "version.txt", "v1.0");
        // Every file has its own contents ("v1 0" to "v1 19"), so holds_release_one can tell each
        // old file from its v2 replacement.
        for (int i = 0; i < 20; ++i)
            write_file(game_ / "data" / (std::to_string(i) + ".bin"), "v1 " + std::to_string(i));
    }
    void TearDown() override { ::unsetenv("VANTORLIX_TEST_API_BASE"); }

    // Publishes v2.0 made of `entries` and installs it; `emit` sees every event.
    Result update(const std::vector<ZipEntry>& entries, const Emit& emit) {
        // The latest-release route is keyed by the owner and repository built into the program, so
        // it is the one download_and_extract asks for; its only asset points back at /game.zip on
        // the same server.
        const auto bytes = build_zip(entries);
        const std::string latest =
            ReleaseServer::latest_path(build_config::github_owner(), build_config::github_repo());
        server_.route(
            latest,
            Route::json(
                {{"tag_name", "v2.0"},
                 {"assets",
                  {{{"name", "game.zip"}, {"browser_download_url", server_.base_url() + "/game.zip"}}}}}));
        server_.route("/game.zip", Route::text(std::string(bytes.begin(), bytes.end())));
        // run_async runs the coroutine on the two-thread pool and returns its Result; "r" makes it
        // install into game/release, the folder SetUp filled.
        return run_async(pool_.get_executor(),
                         download_and_extract(reactor_, gate_, emit, base_.string(), "r"));
    }
    // Twenty entries that replace each data file with "v2 i"; tests use the list as it is or
    // damage one entry first.
    static std::vector<ZipEntry> release_two() {
        std::vector<ZipEntry> entries;
        for (int i = 0; i < 20; ++i)
            entries.push_back(
                ZipEntry::file("data/" + std::to_string(i) + ".bin", "v2 " + std::to_string(i), 8));
        return entries;
    }
    Result installed() { return run_async(pool_.get_executor(), get_installed_version(base_.string(), "r")); }
    // Whether `game` holds release one's files.
    static bool holds_release_one(const fs::path& game) {
        for (int i = 0; i < 20; ++i)
            if (slurp(game / "data" / (std::to_string(i) + ".bin")) != "v1 " + std::to_string(i))
                return false;
        return true;
    }

    // Declared before base_ and game_, which are built from it in declaration order; members are
    // destroyed in reverse, so the pool has joined its threads before the folder goes.
    TempDir dir_{"update-test"};
    fs::path base_ = dir_.path() / "appdata";
    fs::path game_ = base_ / "game" / "release";
    asio::thread_pool pool_{2};
    vantorlix::platform::http::Reactor reactor_;
    DownloadGate gate_;
    ReleaseServer server_;
};

// Accepts every event and never fails, for tests that do not look at progress.
const Emit quiet = [](std::string_view, const Json&) -> std::expected<void, std::string> { return {}; };

TEST_F(Updating, AReleaseThatFailsItsChecksLeavesTheOldOneInstalled) {
    std::vector<ZipEntry> entries = release_two();
    // Only the last of the twenty entries carries a wrong CRC-32; the checks below require that
    // none of the nineteen good files reached the game folder either.
    entries.back().crc = 0xDEADBEEF;  // the last entry is damaged
    const Result result = update(entries, quiet);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().get<std::string>().find("CRC-32 mismatch"), std::string::npos) << result.error();
    // The recorded tag is still v1.0, not the v2.0 the release announced.
    EXPECT_EQ(installed(), Result(Json("v1.0")));
    EXPECT_TRUE(holds_release_one(game_));
    // Listing game/ catches staging folders or files made beside release for the update: after a
    // failure only release may remain.
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(base_ / "game"))
        beside.push_back(item.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"release"}) << "staged files were left behind";
}

TEST_F(Updating, AGameFolderMovedAwayMidwayGetsNoTagInItsPlace) {
    // The player (or another program) moves the game folder away while it is updated, and an empty one
    // takes its path.
    const fs::path moved = dir_.path() / "moved";
    // The swap happens inside the emit call, on the extraction's own path, when an
    // extract_progress payload's first value is 5.
    const Emit moves_at_the_fifth = [&](std::string_view name,
                                        const Json& payload) -> std::expected<void, std::string> {
        if (name == "extract_progress" && payload[0] == 5) {
            // The old install is renamed away whole and an empty folder takes its path, so the
            // path now names a different folder.
            fs::rename(game_, moved);
            fs::create_directories(game_);
        }
        return {};
    };
    const Result result = update(release_two(), moves_at_the_fifth);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().get<std::string>().find("moved or replaced"), std::string::npos)
        << result.error();
    // Neither the remaining entries nor a version.txt for v2.0 went into the folder that took the
    // path.
    EXPECT_TRUE(fs::is_empty(game_)) << "the empty folder in its place got files or a tag";
    // Null: the empty folder has no version.txt to read.
    EXPECT_EQ(installed(), Result(Json(nullptr)));
    // The moved folder keeps v1.0 and all twenty old files, so nothing had overwritten the old
    // install by the fifth progress event.
    EXPECT_EQ(slurp(moved / "version.txt"), "v1.0");
    EXPECT_TRUE(holds_release_one(moved));
}

}  // namespace
