// Unpacking over an installed game: what the old release is still used for (a mapping, a hard-linked copy, a
// running program, a pipe or a socket where a file goes) keeps what it had or is replaced without being
// opened; an unchanged file is left alone; the player's saves stay, also on a disk that folds case; and an
// archive that cannot fit fails before anything is written.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/game/extract.hpp"
#include "fixtures/zip/zip_builder.hpp"
#include "platform/fs/error_text.hpp"
#include "support/fat_disk.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

// The environment passed to posix_spawn for the spawned program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorlix::commands::extract_archive;
using vantorlix::commands::Json;
using vantorlix::platform::os_error_text;
using vantorlix::testing::build_zip;
using vantorlix::testing::Bytes;
using vantorlix::testing::slurp;
using vantorlix::testing::snapshot;
using vantorlix::testing::TempDir;
using vantorlix::testing::write_file;
using vantorlix::testing::ZipEntry;

// Decoded ahead in memory, and written aside by a decoder: every rule must hold for both.
const std::size_t kSizes[] = {3000, std::size_t{300} << 10};

// Fixture for updates over an installed game: run builds and unpacks an archive and keeps only the
// position of each progress event, so tests compare lists such as {1, 2, 3, 5}.
class Update : public ::testing::Test {
  protected:
    // Unpacks into the game folder; the progress events' numbers are kept.
    std::expected<void, std::string> run(const std::vector<ZipEntry>& entries) {
        progress_.clear();
        const vantorlix::commands::Emit emit = [&](std::string_view name,
                                                   const Json& payload) -> std::expected<void, std::string> {
            // payload[0] is the 1-based position; phase events are ignored, and no emission fails.
            if (name == "extract_progress") progress_.push_back(payload[0].get<std::size_t>());
            return {};
        };
        auto game = extract_archive(build_zip(entries), base_.string(), emit);
        if (!game) return std::unexpected(game.error());
        return {};
    }
    // A failing ASSERT here returns only from install, so the calling test continues after the
    // failure is reported.
    void install(const std::vector<ZipEntry>& entries) {
        auto installed = run(entries);
        ASSERT_TRUE(installed) << installed.error();
    }
    // Whether the folder that holds the game folder holds anything else: a staging folder left behind.
    bool staging_left() const {
        // game_.parent_path() is base_/game, and any entry there other than release counts as left
        // behind.
        for (const auto& item : fs::directory_iterator(game_.parent_path()))
            if (item.path() != game_) return true;
        return false;
    }

    TempDir dir_{"update-test"};
    fs::path root_ = dir_.path();
    fs::path base_ = root_ / "appdata";
    fs::path game_ = base_ / "game" / "release";
    std::vector<std::size_t> progress_;
};

// For both sizes, a shared mapping of data.pak and hard links to both files must still show
// release 1 after the update, so the installed files must not be rewritten in place.
TEST_F(Update, WhatStillUsesTheOldReleaseKeepsItsBytes) {
    for (const std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        fs::remove_all(root_ / "snapshot");
        fs::remove_all(base_);
        install({ZipEntry::file("data.pak", std::string(size, '1'), 8), ZipEntry::file("other.pak", "v1")});
        // A game that maps its data, and a backup made of hard links (cp -al).
        const int fd = ::open((game_ / "data.pak").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The mapping stays valid after the descriptor is closed.
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        fs::create_directories(root_ / "snapshot");
        for (const char* name : {"data.pak", "other.pak"})
            ASSERT_EQ(::link((game_ / name).c_str(), (root_ / "snapshot" / name).c_str()), 0);

        auto updated =
            run({ZipEntry::file("data.pak", std::string(size, '2'), 8), ZipEntry::file("other.pak", "v2")});
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_EQ(std::string(static_cast<const char*>(mapped), size), std::string(size, '1'))
            << "the running game's mapping saw the new release";
        ::munmap(mapped, size);
        EXPECT_EQ(slurp(root_ / "snapshot" / "data.pak"), std::string(size, '1'));
        EXPECT_EQ(slurp(root_ / "snapshot" / "other.pak"), "v1");
        EXPECT_EQ(slurp(game_ / "data.pak"), std::string(size, '2'));
        EXPECT_EQ(slurp(game_ / "other.pak"), "v2");
        EXPECT_FALSE(staging_left());
    }
}

TEST_F(Update, ARunningProgramIsReplacedUnderIt) {
    install({ZipEntry::file("readme.txt", "v1")});
    const fs::path program = game_ / "game.bin";
    // /bin/sleep is copied into the game folder as game.bin and run with argument 60; the update
    // must write game.bin while the process stays alive.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    pid_t pid = 0;
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Kills and reaps the process when the test ends, whether it passes or an ASSERT returns
    // early.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } const reaper{pid};
    // Running once its executable is the file (a write into it is then refused as "Text file busy").
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::error_code ec;
    // Polls /proc/<pid>/exe for up to 30 seconds until the process runs from game.bin.
    while (fs::read_symlink(exe, ec) != program && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(fs::read_symlink(exe, ec), program);

    auto updated = run({ZipEntry::file("game.bin", "the new build"), ZipEntry::file("readme.txt", "v2")});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(slurp(program), "the new build");
    EXPECT_EQ(::kill(pid, 0), 0) << "the running game was disturbed";
}

// A FIFO and a bound Unix socket sit at the entry names. Opening a FIFO for writing blocks until a
// reader appears, so the run is done on another thread with a 60-second limit.
TEST_F(Update, APipeOrASocketWhereAFileGoesIsReplacedWithoutBeingOpened) {
    fs::create_directories(game_);
    ASSERT_EQ(::mkfifo((game_ / "fifo.pak").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (game_ / "sock.pak").string();
    // sun_path must hold the path with its terminating NUL, so a longer temporary path could not
    // be bound.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    auto updating = std::async(std::launch::async, [&] {
        return run(
            {ZipEntry::file("fifo.pak", "data"), ZipEntry::file("sock.pak", std::string(300 << 10, 's'))});
    });
    const bool ended = updating.wait_for(60s) == std::future_status::ready;
    if (!ended) {
        // Let a writer that opened the pipe go, so that the test can end.
        const int reader = ::open((game_ / "fifo.pak").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        updating.wait();
        ::close(reader);
    }
    ::close(sock);
    ASSERT_TRUE(ended) << "the update hung on the pipe";
    auto updated = updating.get();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(slurp(game_ / "fifo.pak"), "data");
    EXPECT_TRUE(fs::is_regular_file(game_ / "sock.pak"));
    EXPECT_EQ(fs::file_size(game_ / "sock.pak"), std::size_t{300} << 10);
}

// The same release is unpacked twice. Progress skips position 4, the Saves entry, and the Data
// snapshot must not change, while changed.txt, edited to "old", is written again.
TEST_F(Update, UnchangedFilesAreLeftAloneWithTheirEventsSent) {
    const std::vector<ZipEntry> release = {
        ZipEntry::folder("Data/"), ZipEntry::file("Data/small.txt", "same", 8),
        ZipEntry::file("Data/big.pak", std::string(300 << 10, 'b'), 8),
        ZipEntry::file("Saves/x.sav", "skipped"), ZipEntry::file("changed.txt", "new")};
    install(release);
    write_file(game_ / "changed.txt", "old");
    const auto before = snapshot(game_ / "Data");
    ASSERT_TRUE(run(release));
    EXPECT_EQ(progress_, (std::vector<std::size_t>{1, 2, 3, 5}));
    EXPECT_EQ(snapshot(game_ / "Data"), before) << "an unchanged file was written";
    EXPECT_EQ(slurp(game_ / "changed.txt"), "new");
}

TEST_F(Update, ThePlayersSavesStayOnADiskThatFoldsCase) {
    // FatDisk mounts a case-folding image at base_; if it cannot, the test is skipped.
    vantorlix::testing::FatDisk disk(base_, root_ / "fat.img", "64M");
    if (!disk.mounted()) GTEST_SKIP() << "needs root, /dev/fuse, mkfs.vfat and fusefat";
    fs::create_directories(game_ / "Saves");
    write_file(game_ / "Game.dat", "v1");
    write_file(game_ / "Saves" / "slot1.sav", "progress");
    // On this disk saves/, SAVES/ and even Data/mysaves.txt are skipped like Saves, so only
    // Game.dat, at position 1, is written.
    auto updated = run({ZipEntry::file("Game.dat", "v2"), ZipEntry::file("saves/slot1.sav", "reset"),
                        ZipEntry::file("SAVES/SLOT2.SAV", "reset"), ZipEntry::file("Data/mysaves.txt", "x")});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(progress_, (std::vector<std::size_t>{1}));
    EXPECT_EQ(slurp(game_ / "Game.dat"), "v2");
    EXPECT_EQ(slurp(game_ / "Saves" / "slot1.sav"), "progress");
    EXPECT_FALSE(fs::exists(game_ / "Saves" / "slot2.sav"));
}

TEST_F(Update, NamesDifferingInCaseFromTheSavesAreWrittenWhereCaseCounts) {
    fs::create_directories(game_ / "Saves");
    write_file(game_ / "Saves" / "slot1.sav", "progress");
    auto updated =
        run({ZipEntry::file("saves/slot1.sav", "the release's"), ZipEntry::file("Saves/slot2.sav", "x")});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(progress_, (std::vector<std::size_t>{1}));
    EXPECT_EQ(slurp(game_ / "saves" / "slot1.sav"), "the release's");
    EXPECT_EQ(slurp(game_ / "Saves" / "slot1.sav"), "progress");
}

TEST_F(Update, WhatAKilledRunStagedGoesWithTheNextRun) {
    install({ZipEntry::file("a.txt", "v1")});
    // A stale staging folder with a name in the form a run uses is removed by the next run, while
    // staging.tmp-mine stays.
    const fs::path stale = game_.parent_path() / "staging.tmp-0123456789abcdef";
    fs::create_directories(stale / "tree" / "data");
    write_file(stale / "tree" / "data" / "half.pak", "half of it");
    const fs::path other = game_.parent_path() / "staging.tmp-mine";  // not a name a run makes
    fs::create_directories(other);
    ASSERT_TRUE(run({ZipEntry::file("a.txt", "v2")}));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(slurp(game_ / "a.txt"), "v2");
}

TEST_F(Update, AnArchiveThatCannotFitFailsBeforeAnythingIsWritten) {
    // SmallDisk mounts a 2 MB tmpfs at base_; if it cannot, the test is skipped.
    vantorlix::testing::SmallDisk disk(base_, "2m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::vector<ZipEntry> release = {
        ZipEntry::file("a.pak", std::string(std::size_t{1200} << 10, 'a'), 8)};
    install(release);
    // The same release again fits, however full the disk: nothing of it needs staging.
    ASSERT_TRUE(run(release));
    // A few kilobytes of archive that declare megabytes.
    const auto before = snapshot(base_);
    // 3 MiB of zeros compresses to a few kilobytes, yet the declared size alone must fail the run
    // with ENOSPC before any progress event and leave base_ as snapshotted.
    auto result = run(
        {ZipEntry::file("b.pak", "b"), ZipEntry::file("huge.pak", std::string(std::size_t{3} << 20, 0), 8)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), os_error_text(ENOSPC));
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(snapshot(base_), before);
}

}  // namespace
