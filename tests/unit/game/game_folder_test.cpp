/*
 * Tests the commands that read the installed release version and remove the release folder, each
 * run through run_async on a two-worker asio thread pool against a fresh temporary base folder.
 * The fixture builds paths under base/game/release, writes files there, and wraps both commands so
 * a test can pass a release type and, where needed, a different base string. Results are compared
 * as whole Result values: a Json answer, or an unexpected Json holding error text or false.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "commands/core/release_lookup.hpp"
#include "commands/game/remove_folder.hpp"
#include "commands/game/versions.hpp"
#include "run_async.hpp"
#include "support/pipe_reader.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantorlix::commands::get_installed_version;
using vantorlix::commands::Json;
using vantorlix::commands::remove_folder_type;
using vantorlix::commands::Result;
using vantorlix::fixtures::run_async;
using vantorlix::testing::answer_within;
using vantorlix::testing::TempDir;

class GameFolder : public ::testing::Test {
  protected:
    fs::path game() const { return base_ / "game" / "release"; }

    void write(const fs::path& path, std::string_view bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The type defaults to "r", an accepted spelling; the _under variants take a base that is not
    // the temporary folder, such as one holding a NUL.
    Result installed(std::string type = "r") { return installed_under(base_.string(), std::move(type)); }
    Result installed_under(std::string base, std::string type = "r") {
        // The command runs on the pool, and its Result is handed back to the calling test thread.
        return run_async(pool_.get_executor(), get_installed_version(std::move(base), std::move(type)));
    }
    Result remove(std::string type = "r") { return remove_under(base_.string(), std::move(type)); }
    Result remove_under(std::string base, std::string type = "r") {
        return run_async(pool_.get_executor(), remove_folder_type(std::move(base), std::move(type)));
    }

    asio::thread_pool pool_{2};
    TempDir dir_{"vantorlix-game"};
    // base_ is initialized from dir_, so dir_ must stay declared above it.
    fs::path base_ = dir_.path();
};

const Result kInvalidType = std::unexpected(Json("Invalid release type"));
const Result kUnreadable = std::unexpected(Json("Unable to read installed version"));

TEST_F(GameFolder, ReleaseTypeIsCheckedBeforeTheDiskIsTouched) {
    write(game() / "version.txt", "v1");
    // Both "r" and "release" are accepted in any of these letter cases.
    for (const char* type : {"r", "R", "release", "Release", "RELEASE"}) {
        EXPECT_EQ(installed(type), Result(Json("v1"))) << type;
    }
    // Near misses, including padded and empty types, are refused by both commands, and the version
    // file must survive, so the type is checked before anything is read or removed.
    for (const char* type : {"", "beta", "releases", " r", "r ", "rel", "debug"}) {
        EXPECT_EQ(installed(type), kInvalidType) << type;
        EXPECT_EQ(remove(type), kInvalidType) << type;
        EXPECT_TRUE(fs::exists(game() / "version.txt")) << type;
    }
    // Success answers null, and only game/release goes.
    EXPECT_EQ(remove("Release"), Result(Json(nullptr)));
    EXPECT_FALSE(fs::exists(game()));
}

TEST_F(GameFolder, InstalledVersionIsTheTrimmedTextOfVersionFile) {
    struct Case {
        const char* name;
        std::string bytes;
        Result expected;
    };
    // Trimming covers Unicode blanks such as no-break space, ideographic space and NEL, only at
    // the ends; bytes that are not valid UTF-8, overlong forms included, are an error rather than
    // text.
    const Case cases[] = {
        {"plain", "v1.2.3", Json("v1.2.3")},
        {"line end", "v1.2.3\r\n", Json("v1.2.3")},
        {"blanks around", " \t v1.2.3  \n", Json("v1.2.3")},
        {"unicode blanks", "\u3000\u00a0v1\u2029\u0085", Json("v1")},
        {"inner blank kept", "v1 beta", Json("v1 beta")},
        {"only blanks", " \r\n\t ", Json("")},
        {"empty", "", Json("")},
        {"invalid utf-8", "v1\xff", kUnreadable},
        {"overlong utf-8", "\xc0\xaf", kUnreadable},
    };
    // Each case overwrites the same file, so the cases do not depend on one another's order.
    for (const auto& c : cases) {
        write(game() / "version.txt", c.bytes);
        EXPECT_EQ(installed(), c.expected) << c.name;
    }
}

TEST_F(GameFolder, NoVersionFileIsNullButAnUnreadableOneIsAnError) {
    EXPECT_EQ(installed(), Result(Json(nullptr))) << "no game folder";
    fs::create_directories(game());
    EXPECT_EQ(installed(), Result(Json(nullptr))) << "no version.txt";

    // A folder in the file's place is an error, unlike a missing file or a dangling link, which
    // both answer null.
    fs::create_directories(game() / "version.txt");
    EXPECT_EQ(installed(), kUnreadable) << "a folder in its place";
    fs::remove(game() / "version.txt");

    fs::create_symlink(base_ / "nowhere", game() / "version.txt");
    EXPECT_EQ(installed(), Result(Json(nullptr))) << "a dangling link";
}

// Anything but a regular file is unreadable at once: a pipe is never waited for, so that calls on one
// cannot take every worker, and a device is never read without end.
TEST_F(GameFolder, AVersionFileThatIsNoRegularFileIsUnreadableAtOnce) {
    const fs::path file = game() / "version.txt";
    fs::create_directories(game());

    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // More calls at once than the pool has workers.
    constexpr int kCalls = 8;
    const auto answers = answer_within(
        [&] {
            std::vector<std::future<Result>> calls;
            for (int i = 0; i < kCalls; ++i)
                calls.push_back(std::async(std::launch::async, [&] { return installed(); }));
            std::vector<Result> results;
            for (auto& call : calls)
                results.push_back(call.get());
            return results;
        },
        file, std::chrono::seconds(30));
    ASSERT_TRUE(answers.has_value()) << "the calls wait on the pipe";
    EXPECT_EQ(*answers, std::vector<Result>(kCalls, kUnreadable));
    fs::remove(file);

    // The link is followed to a character device, which is refused rather than read.
    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(installed(), kUnreadable) << "a link to /dev/zero";
    fs::remove(file);

    // Longer than any tag a release document can hold; a sparse file, so that nothing is written.
    write(file, "");
    // One byte past kReleaseDocumentLimit is enough to be refused.
    fs::resize_file(file, vantorlix::commands::kReleaseDocumentLimit + 1);
    EXPECT_EQ(installed(), kUnreadable) << "too long";
}

TEST_F(GameFolder, RemovalDeletesTheGameFolderOnly) {
    // Removing when nothing is there counts as success and creates nothing.
    EXPECT_EQ(remove(), Result(Json(nullptr))) << "nothing there";
    EXPECT_FALSE(fs::exists(base_ / "game"));

    write(game() / "version.txt", "v1");
    write(game() / ".gameopts", "--lang=en\n");
    write(game() / "data" / "deep" / "level.bin", "x");
    write(base_ / "settings.json", "{}");
    EXPECT_EQ(remove(), Result(Json(nullptr)));
    EXPECT_FALSE(fs::exists(game()));
    // The parent game folder and sibling files such as settings.json are left in place.
    EXPECT_TRUE(fs::is_directory(base_ / "game"));
    EXPECT_TRUE(fs::exists(base_ / "settings.json"));
}

TEST_F(GameFolder, RemovalTakesLinksInsideAsLinks) {
    const fs::path outside = base_ / "outside";
    write(outside / "keep.txt", "precious");
    write(base_ / "single.txt", "also precious");
    fs::create_directories(game());
    fs::create_directory_symlink(outside, game() / "linked-folder");
    fs::create_symlink(base_ / "single.txt", game() / "linked-file");

    // Links are deleted as links; their targets outside the game folder are kept, and
    // symlink_status checks that no link itself remains.
    EXPECT_EQ(remove(), Result(Json(nullptr)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(game())));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(base_ / "single.txt"));
}

TEST_F(GameFolder, FailedRemovalAnswersFalse) {
    // A file where the game folder should be.
    write(base_ / "game" / "release", "not a folder");
    // Failure answers an unexpected false and leaves the file in place.
    EXPECT_EQ(remove(), Result(std::unexpected(Json(false))));
    EXPECT_TRUE(fs::exists(base_ / "game" / "release"));
    fs::remove(base_ / "game" / "release");

    // A folder whose entries may not be removed (root may remove them anyway).
    if (::geteuid() != 0) {
        write(game() / "locked" / "file.txt", "x");
        // Read and execute without write on locked means file.txt cannot be unlinked; full rights
        // are given back afterwards so the temporary folder can still be deleted.
        fs::permissions(game() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(remove(), Result(std::unexpected(Json(false))));
        fs::permissions(game() / "locked", fs::perms::owner_all);
    }
}

// The system reads a path only up to a NUL: cut there, these bases would name the data folder itself, whose
// removal would take the player's settings with it.
TEST_F(GameFolder, ABaseHoldingANulNamesNothing) {
    write(game() / "version.txt", "v1");
    write(base_ / "settings.json", "{}");
    // Lengths are passed explicitly so that the NUL is kept inside each string.
    for (const std::string& tail : {std::string("\0", 1), std::string("\0/game/release", 15)}) {
        const std::string base = base_.string() + tail;
        // Both commands treat such a base as naming nothing: null answers, and the settings and
        // version file stay.
        EXPECT_EQ(installed_under(base), Result(Json(nullptr)));
        EXPECT_EQ(remove_under(base), Result(Json(nullptr)));
        ASSERT_TRUE(fs::exists(base_ / "settings.json"));
        ASSERT_TRUE(fs::exists(game() / "version.txt"));
    }
}

}  // namespace
