/*
 * Checks three file helpers. replace_file writes a temporary beside the target and renames it into
 * place; remove_stale_temporaries sweeps the temporaries a writer left; read_regular_file reads
 * only regular files up to a byte limit. A forked writer killed mid-write shows that the target
 * holds one whole version, and hard links show the old file is replaced rather than written over.
 * A small mounted disk, where root allows one, gives full-disk and read-only failures, each
 * reported with its step and errno.
 */
#include "platform/fs/files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/pipe_reader.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantorlix::platform::LastLink;
using vantorlix::platform::read_regular_file;
using vantorlix::platform::remove_stale_temporaries;
using vantorlix::platform::replace_file;
using vantorlix::platform::ReplaceError;
using vantorlix::platform::temporary_name;
using vantorlix::testing::answer_within;
using vantorlix::testing::slurp;
using vantorlix::testing::SmallDisk;
using vantorlix::testing::TempDir;
using vantorlix::testing::write_file;
using Step = ReplaceError::Step;

// The names in `folder` that hold ".tmp-": what a writer leaves beside its file while it writes.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    // Sorted so that comparisons against an expected list do not depend on directory order.
    std::ranges::sort(names);
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat metadata {};
    EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
    // Keeps the permission and special bits and drops the file type; lstat reads a link itself,
    // not its target.
    return metadata.st_mode & 07777;
}

TEST(ReplaceFile, AKilledWriterLeavesTheOldBytesOrTheNewAndItsTemporaryIsSweptLater) {
    const TempDir dir("replace-killed");
    const fs::path file = dir.path() / "settings.json";
    // Two 1 MiB blobs of different letters, large enough that a write can be seen under way.
    const std::string blobs[] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b')};
    ASSERT_TRUE(replace_file(file.string(), blobs[0]));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child rewrites the file endlessly, alternating the blobs, until it is killed; it never
    // returns into the test.
    if (child == 0) {
        for (std::size_t i = 1;; ++i)
            std::ignore = replace_file(file.string(), blobs[i % 2]);
    }
    // Killed as soon as a write is seen under way, so that its temporary file is most likely left behind.
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every millisecond for a temporary and gives up after 30 seconds.
    while (!caught && std::chrono::steady_clock::now() < deadline) {
        caught = !temporaries(dir.path()).empty();
        if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(caught) << "no write was seen under way";

    // Whenever the kill came, the file holds one blob whole, never a mix or a truncated one.
    const std::string held = slurp(file);
    EXPECT_TRUE(held == blobs[0] || held == blobs[1])
        << "a file of " << held.size() << " bytes, not one blob";
    // The leftover temporary is swept with no failure reported, and the file itself is untouched.
    EXPECT_TRUE(remove_stale_temporaries(file.string()).empty());
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(slurp(file), held);
}

TEST(ReplaceFile, TheFileIsANewOneWithTheModeGivenOrTheUmasks) {
    const TempDir dir("replace-mode");
    const fs::path file = dir.path() / ".gameopts";
    struct Umask {
        // Sets umask 022 for the test and restores the previous value when the test ends.
        mode_t before = ::umask(022);
        ~Umask() { ::umask(before); }
    } umask;
    struct Case {
        std::optional<mode_t> mode;
        mode_t expected;
    };
    // With no mode given, the new file gets 0644, the default under umask 022, not the old file's
    // 0604.
    const Case cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0755}, {std::nullopt, 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        vantorlix::testing::write_file(file, "old");
        ::chmod(file.c_str(), 0604);
        fs::remove(dir.path() / "before");
        // A second name for the old file, made again each round, shows whether its bytes and mode
        // survive.
        fs::create_hard_link(file, dir.path() / "before");
        ASSERT_TRUE(replace_file(file.string(), "new", c.mode));
        EXPECT_EQ(slurp(file), "new");
        EXPECT_EQ(mode_of(file), c.expected);
        // The old file is not written over: a second name for it keeps its bytes and its mode.
        EXPECT_EQ(slurp(dir.path() / "before"), "old");
        EXPECT_EQ(mode_of(dir.path() / "before"), 0604);
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

TEST(ReplaceFile, AFailedReplaceNamesItsStepAndLeavesWhatWasThere) {
    const TempDir dir("replace-fails");
    {
        // A missing parent folder fails at creating the temporary, with ENOENT.
        const auto missing = replace_file((dir.path() / "none" / "file").string(), "bytes");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().step, Step::Create);
        EXPECT_EQ(missing.error().code, ENOENT);
    }
    {
        // A folder in the file's place refuses the rename, with everything written already.
        const fs::path folder = dir.path() / "folder";
        fs::create_directory(folder);
        vantorlix::testing::write_file(folder / "kept", "kept");
        const auto over_folder = replace_file(folder.string(), "bytes");
        ASSERT_FALSE(over_folder);
        // Renaming over a folder fails with EISDIR after the bytes are written; the folder's
        // contents stay and the temporary is removed.
        EXPECT_EQ(over_folder.error().step, Step::Rename);
        EXPECT_EQ(over_folder.error().code, EISDIR);
        EXPECT_EQ(slurp(folder / "kept"), "kept");
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    }
    // A 256k file system mounted under the temporary folder; mounting may fail, which skips the
    // rest.
    SmallDisk disk(dir.path() / "small", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "a full disk needs root to mount a file system";
    const fs::path file = dir.path() / "small" / "version.txt";
    vantorlix::testing::write_file(file, "v1.0.0");
    disk.fill(dir.path() / "small" / "filler");
    // Writing 64 KiB onto the filled disk fails at the write step with ENOSPC, and the old bytes
    // stay.
    const auto full = replace_file(file.string(), std::string(64 << 10, 'x'));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().step, Step::Write);
    EXPECT_EQ(full.error().code, ENOSPC);
    EXPECT_EQ(slurp(file), "v1.0.0");
    EXPECT_EQ(temporaries(dir.path() / "small"), std::vector<std::string>{});
}

TEST(RemoveStaleTemporaries, RemovesRegularFilesOfTheWritersNamesAlone) {
    const TempDir dir("stale");
    const fs::path file = dir.path() / "settings.json";
    // Removed names: what temporary_name gives, a suffix of 16 lower-case hex digits, and
    // dot-prefixed names with a suffix of six letters or digits.
    const std::string removed[] = {
        fs::path(temporary_name(file.string())).filename().string(),
        "settings.json.tmp-0123456789abcdef",
        ".settings.json.tmp-Ab12Cd",  // the settings store's names before it shared the writer
        ".settings.json.tmp-zZ09aA",
    };
    // Each kept name differs from a removed pattern in one way: the case, the length, a character
    // outside the set, another file's name, an extra prefix, or an empty suffix.
    const std::string kept[] = {
        "settings.json",
        "settings.json.tmp-0123456789ABCDEF",   // upper-case digits
        "settings.json.tmp-0123456789abcde",    // one digit short
        "settings.json.tmp-0123456789abcdef0",  // one digit more
        "settings.json.tmp-0123456789abcdeg",
        "other.json.tmp-0123456789abcdef",
        "xsettings.json.tmp-0123456789abcdef",
        ".settings.json.tmp-Ab12C",
        ".settings.json.tmp-Ab12Cd7",
        ".settings.json.tmp-Ab-2Cd",
        "..settings.json.tmp-Ab12Cd",
        ".other.json.tmp-Ab12Cd",
        "settings.json.tmp-",
    };
    for (const auto& name : removed)
        vantorlix::testing::write_file(dir.path() / name, "{\"blob\": ");
    for (const auto& name : kept)
        vantorlix::testing::write_file(dir.path() / name, "kept");
    // Of the right names but no files of the writer's: a folder, and a link whose target must stay.
    fs::create_directory(dir.path() / "settings.json.tmp-fedcba9876543210");
    fs::create_symlink(dir.path() / "settings.json", dir.path() / ".settings.json.tmp-Link00");

    // An empty answer means every matching regular file was removed, while the folder and the link
    // of matching names stay.
    EXPECT_TRUE(remove_stale_temporaries(file.string()).empty());
    for (const auto& name : removed)
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    for (const auto& name : kept)
        EXPECT_EQ(slurp(dir.path() / name), "kept") << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json.tmp-fedcba9876543210"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / ".settings.json.tmp-Link00"));
}

TEST(RemoveStaleTemporaries, AnswersTheFilesItCannotRemove) {
    const TempDir dir("stale-kept");
    // Here the whole temporary folder is the small disk, so it can be made read-only.
    SmallDisk disk(dir.path(), "256k");
    if (!disk.mounted()) GTEST_SKIP() << "a read-only folder for root needs a file system mounted";
    const fs::path file = dir.path() / "version.txt";
    const std::string temporary = temporary_name(file.string());
    vantorlix::testing::write_file(temporary, "v1.");
    disk.set_read_only(true);
    // Removal fails with EROFS, and the file is answered with its path and code rather than
    // skipped.
    const auto kept = remove_stale_temporaries(file.string());
    disk.set_read_only(false);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.front().path, temporary);
    EXPECT_EQ(kept.front().code, EROFS);
}

// Whatever stands at the path, the answer comes at once and holds no more than the limit, plus one byte.
TEST(ReadRegularFile, ReadsRegularFilesUpToTheLimitAndRefusesEverythingElseAtOnce) {
    const TempDir dir("read-regular");
    const fs::path at_limit = dir.path() / "at-limit";
    // Eight bytes, exactly the limit used below, with mode 0640, which a successful read reports.
    write_file(at_limit, "12345678");
    ::chmod(at_limit.c_str(), 0640);
    const fs::path longer = dir.path() / "longer";
    write_file(longer, "123456789");
    // Far beyond memory, were it read whole; its size alone refuses it.
    const fs::path sparse = dir.path() / "sparse";
    write_file(sparse, "");
    // A sparse file of a terabyte takes no space but reports that size.
    fs::resize_file(sparse, std::uintmax_t{1} << 40);
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    const fs::path fifo = dir.path() / "fifo";
    // Opening a pipe that has no writer can block, yet the answer must still come.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zeros = dir.path() / "zeros";
    fs::create_symlink("/dev/zero", zeros);
    const fs::path link = dir.path() / "link";
    fs::create_symlink("at-limit", link);

    struct Case {
        const char* name;
        fs::path path;
        LastLink last_link;
        std::expected<std::string, int> expected;
    };
    // EFBIG for anything over 8 bytes, EISDIR for a folder, EINVAL for a pipe or a device, ELOOP
    // for a link when links are refused, and ENOENT for a missing file or a name holding a NUL.
    const Case cases[] = {
        {"at the limit", at_limit, LastLink::Refuse, "12345678"},
        {"a byte longer", longer, LastLink::Follow, std::unexpected(EFBIG)},
        {"sparse, a terabyte", sparse, LastLink::Follow, std::unexpected(EFBIG)},
        // Its size reads as 0; only the read finds out.
        {"a file of /proc", "/proc/self/maps", LastLink::Follow, std::unexpected(EFBIG)},
        {"a folder", folder, LastLink::Follow, std::unexpected(EISDIR)},
        {"a pipe without a writer", fifo, LastLink::Follow, std::unexpected(EINVAL)},
        {"a link to /dev/zero", zeros, LastLink::Follow, std::unexpected(EINVAL)},
        {"a link followed", link, LastLink::Follow, "12345678"},
        {"a link refused", link, LastLink::Refuse, std::unexpected(ELOOP)},
        {"nothing there", dir.path() / "missing", LastLink::Follow, std::unexpected(ENOENT)},
        {"a name holding a NUL", at_limit.string() + std::string(1, '\0') + "x", LastLink::Follow,
         std::unexpected(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives no value when the read has not answered within 30 seconds, so a blocking open
        // fails the case instead of hanging.
        const auto read = answer_within([&] { return read_regular_file(c.path.string(), 8, c.last_link); },
                                        fifo, std::chrono::seconds(30));
        ASSERT_TRUE(read.has_value()) << "no answer";
        ASSERT_EQ(read->has_value(), c.expected.has_value()) << (read->has_value() ? "read" : "failed");
        if (c.expected) {
            EXPECT_EQ((*read)->bytes, *c.expected);
            // A successful read also reports the file's type and mode bits.
            EXPECT_EQ((*read)->mode, S_IFREG | 0640);
        } else {
            EXPECT_EQ(read->error(), c.expected.error()) << std::strerror(read->error());
        }
    }
}

}  // namespace
