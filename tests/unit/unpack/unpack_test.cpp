// The unpacking engine under every combination of its options: the writer decoding alone, one decoder and
// several; paths resolved by openat2 or walked one component at a time; big files staged in unnamed files or
// streamed to the writer. Every combination must give the same folder, the same order and the same errors.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/zip/zip_builder.hpp"
#include "platform/fs/confined_folder.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/zip/unpack.hpp"
#include "platform/zip/zip_reader.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = vantorlix::platform::zip;
using vantorlix::platform::os_error_text;
using vantorlix::testing::build_zip;
using vantorlix::testing::Bytes;
using vantorlix::testing::slurp;
using vantorlix::testing::TempDir;
using vantorlix::testing::ZipEntry;

// Written by a decoder into an unnamed file when there are decoders and unnamed files.
std::string staged(char fill) {
    // 300 << 10 is 307,200 bytes (300 KiB), enough to be treated as a big entry but small enough
    // to stay off the streamed path.
    return std::string(std::size_t{300} << 10, fill);
}
// Too big for the decode buffer: streamed to the writer (or staged).
std::string streamed(char fill) {
    // 9 << 20 is 9,437,184 bytes (9 MiB).
    return std::string(std::size_t{9} << 20, fill);
}

using Options = std::tuple<unsigned, bool, bool>;  // decoders, openat2, unnamed files

// Each test gets its own temporary root with the unpack target at root_/game, and runs once for
// each Options tuple, so every assertion must hold for every engine setup.
class Unpack : public ::testing::TestWithParam<Options> {
  protected:
    zip::UnpackOptions options() const {
        // Unpacks the tuple in the order named beside Options: decoder count, then whether paths
        // are resolved by openat2, then whether unnamed files are used.
        const auto [decoders, openat2, unnamed] = GetParam();
        return {.decoders = decoders, .folder = {.use_openat2 = openat2, .use_unnamed_files = unnamed}};
    }

    // Unpacks into game_, skipping names that begin with "skip"; the sink records each entry handed to it,
    // writes it unless `writes` says not to, and fails after the entry `fail_after` if given. With
    // `installed`, entries are compared with that folder's files.
    std::expected<void, std::string> run(const Bytes& bytes,
                                         const std::function<bool(std::size_t)>& writes = {},
                                         std::optional<std::size_t> fail_after = std::nullopt,
                                         const vantorlix::platform::ConfinedFolder* installed = nullptr) {
        // Both records are cleared so tests that call run() in a loop compare only the current
        // run.
        handed_.clear();
        written_.clear();
        auto archive = zip::Archive::open(bytes);
        if (!archive) return std::unexpected("not opened: " + archive.error());
        // A trailing slash is dropped, so the folder entry "Data/" is placed at "Data". The sink
        // below adds the slash back for directories and checks the result equals the entry's name,
        // proving the engine hands over the placed path unchanged.
        const zip::Placement place = [](const zip::Entry& entry) -> std::optional<std::string> {
            if (entry.name.starts_with("skip")) return std::nullopt;
            std::string path = entry.name;
            if (path.ends_with('/')) path.pop_back();
            return path;
        };
        // The index is recorded before writing, so an entry whose write fails still shows in
        // handed_. Several tests expect the failing entry's index to be the last one there.
        const zip::UnpackSink sink = [&](zip::DecodedEntry& entry) -> std::expected<void, std::string> {
            handed_.push_back(entry.index());
            EXPECT_EQ(entry.path() + (entry.entry().is_directory() ? "/" : ""), entry.entry().name);
            // An empty `writes` means every entry is written. Otherwise entries it rejects are
            // handed over but never written, and must leave nothing behind.
            if (!writes || writes(entry.index())) {
                auto written = entry.write();
                if (!written) return std::unexpected(written.error());
                // Only entries whose write() reports true are recorded. With an installed folder,
                // an entry that matches the installed copy reports false, so written_ lists
                // exactly the entries that differed.
                if (*written) written_.push_back(entry.index());
            }
            // The failure comes after the write, so the entry at fail_after is already on disk
            // when the run ends.
            if (fail_after && entry.index() == *fail_after)
                return std::unexpected(std::string("sink failed"));
            return {};
        };
        zip::UnpackOptions with = options();
        with.installed = installed;
        return zip::unpack(*archive, game_.string(), place, sink, with);
    }

    // Every path under the temporary root, relative to it.
    std::set<std::string> tree() const {
        std::set<std::string> paths;
        // Walks root_ rather than game_, so the set includes "game" itself and would also show any
        // leftover file created beside the target folder.
        for (const auto& item : fs::recursive_directory_iterator(root_))
            paths.insert(fs::relative(item.path(), root_).string());
        return paths;
    }

    mode_t mode(const char* name) const {
        struct stat info {};
        // Uses lstat so a link's own mode is read and never its target's. The 07777 mask drops the
        // file-type bits and keeps the permission, setuid, setgid and sticky bits.
        EXPECT_EQ(::lstat((game_ / name).c_str(), &info), 0) << name;
        // Returning 0 after a failed lstat still lets the caller's comparison report the mismatch.
        return info.st_mode & 07777;
    }

    TempDir dir_{"unpack-test"};
    fs::path root_ = dir_.path();
    fs::path game_ = root_ / "game";
    std::vector<std::size_t> handed_;
    std::vector<std::size_t> written_;
};

TEST_P(Unpack, WritesEveryKindOfEntryInArchiveOrder) {
    // More entries than are in flight at once, with staged and streamed files among small ones, folders,
    // empty files and skipped names.
    std::vector<ZipEntry> entries = {ZipEntry::folder("Data/"), ZipEntry::folder("skip/"),
                                     ZipEntry::file("empty.txt", "")};
    std::vector<std::pair<std::string, std::string>> files = {{"empty.txt", ""}};
    // Each iteration i becomes entry i + 3 after the three leading entries. Sizes are i * 37 %
    // 5000 bytes; entries 50, 250, 350, ... are staged, 150 is streamed, and names of i = 20, 70,
    // 120, ... start with "skip".
    for (int i = 0; i < 600; ++i) {
        std::string name = "Data/" + std::to_string(i % 7) + "/" + std::to_string(i);
        std::string data =
            std::string(static_cast<std::size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
        if (i % 100 == 50) data = staged(static_cast<char>('A' + i % 26));
        if (i == 150) data = streamed(static_cast<char>('A' + i % 26));
        // The skip renaming runs after the size choice, so skipped entries also differ in size,
        // and i = 50 or 150 is never renamed because 50 % 50 is not 20.
        if (i % 50 == 20) name = "skip" + std::to_string(i);
        // Odd i use method 8 (deflate) and even i use 0, so both methods mix with every size.
        entries.push_back(ZipEntry::file(name, data, static_cast<std::uint16_t>(i % 2 * 8)));
        if (!name.starts_with("skip")) files.emplace_back(name, data);
    }
    auto result = run(build_zip(entries));
    ASSERT_TRUE(result) << result.error();
    std::vector<std::size_t> expected;
    // The expected order is archive order without skipped names. This drops entry 1 ("skip/") and
    // each renamed file, so handed_ proves the sink saw entries in order even with several
    // decoders.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name(entries[i].name.begin(), entries[i].name.end());
        if (!name.starts_with("skip")) expected.push_back(i);
    }
    EXPECT_EQ(handed_, expected);
    // The seven folders Data/0 to Data/6 come from i % 7 and never have entries of their own, so
    // the engine must create them as parents.
    std::set<std::string> paths = {"game", "game/Data"};
    for (int k = 0; k < 7; ++k)
        paths.insert("game/Data/" + std::to_string(k));
    for (const auto& [name, data] : files) {
        ASSERT_EQ(slurp(game_ / name), data) << name;
        paths.insert("game/" + name);
    }
    EXPECT_EQ(tree(), paths) << "nothing is skipped wrongly or left beside the files";
}

TEST_P(Unpack, FileModesFollowTheArchiveOrTheFileWrittenOver) {
    ::umask(022);
    // A streamed file is created and written over as a small one is; a staged one is named in place.
    for (const auto& data : {std::string(3, 'x'), staged('x')}) {
        SCOPED_TRACE(data.size());
        fs::remove_all(game_);
        fs::create_directories(game_);
        for (const char* name : {"kept.dat", "run.sh"}) {
            std::ofstream(game_ / name) << "old";
            // Both files start as 0700, so their later modes show whether the archive or the file
            // being replaced decided the mode.
            fs::permissions(game_ / name, fs::perms::owner_all);
        }
        ZipEntry kept = ZipEntry::file("kept.dat", data);
        kept.made_by = 0x0014;  // no Unix mode recorded
        ZipEntry script = ZipEntry::file("run.sh", data, 8);
        script.external = 0104755u << 16;  // setuid is never taken
        ZipEntry fresh = ZipEntry::file("new.dat", data);
        fresh.external = 0100400u << 16;  // the owner keeps write
        auto result = run(build_zip({kept, script, fresh}));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(slurp(game_ / "kept.dat"), data);
        // kept.dat records no Unix mode, so it keeps the replaced file's 0700.
        EXPECT_EQ(mode("kept.dat"), 0700u);
        EXPECT_EQ(slurp(game_ / "run.sh"), data);
        // run.sh records 04755: the setuid bit is dropped, leaving 0755 instead of the old 0700.
        EXPECT_EQ(mode("run.sh"), 0755u);
        EXPECT_EQ(slurp(game_ / "new.dat"), data);
        // 0400 in the archive becomes 0600, and umask 022 removes nothing from it.
        EXPECT_EQ(mode("new.dat"), 0600u);
        // The count is game plus the three files: nothing else may stay beside them.
        EXPECT_EQ(tree().size(), 4u);
    }
}

TEST_P(Unpack, NeverWritesThroughALinkInTheFolder) {
    const fs::path outside = root_ / "outside";
    struct Case {
        const char* label;
        const char* link;
        const char* to;
        std::string name;
    };
    // Each case puts a symlink at a path the archive writes through or at. Folder links point to
    // outside/dir and file links point to outside/victim.txt or to a missing outside/new.txt.
    const Case cases[] = {
        {"file under a linked folder", "Data", "dir", "Data/a/evil.dll"},
        {"file in a folder beyond a link", "Data", "dir", "Data/sub/evil.dll"},
        {"folder entry at a link", "Data", "dir", "Data/"},
        {"file at a link to a file", "Game.exe", "victim.txt", "Game.exe"},
        {"file at a dangling link", "Game.exe", "new.txt", "Game.exe"},
    };
    for (const auto& c : cases) {
        for (const auto& data : {std::string("evil"), staged('e')}) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(data.size()) + " bytes");
            fs::remove_all(root_ / "game");
            fs::remove_all(outside);
            fs::create_directories(outside / "dir" / "sub");
            std::ofstream(outside / "victim.txt") << "keep";
            fs::create_directories(game_);
            // The link is made absolute toward outside, so following it would write beyond the
            // target folder.
            fs::create_symlink(outside / c.to, game_ / c.link);
            const ZipEntry entry =
                c.name.ends_with('/') ? ZipEntry::folder(c.name) : ZipEntry::file(c.name, data);
            auto result =
                run(build_zip({ZipEntry::file("first.txt", "1"), entry, ZipEntry::file("after.txt", "3")}));
            ASSERT_FALSE(result);
            // ELOOP is the error the engine must return when it meets the link, whether paths go
            // through openat2 or are walked one part at a time.
            EXPECT_EQ(result.error(), os_error_text(ELOOP));
            // The bad entry is handed to the sink, its write fails, and the entry after it is
            // never handed over.
            EXPECT_EQ(handed_, (std::vector<std::size_t>{0, 1}));
            EXPECT_FALSE(fs::exists(game_ / "after.txt"));
            EXPECT_EQ(slurp(outside / "victim.txt"), "keep");
            EXPECT_FALSE(fs::exists(outside / "new.txt"));
            EXPECT_TRUE(fs::is_empty(outside / "dir" / "sub"));
            // Only dir, dir/sub and victim.txt may exist under outside.
            EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside), {}), 3);
            // The link must still be there: the engine neither follows it nor replaces it.
            EXPECT_TRUE(fs::is_symlink(game_ / c.link));
        }
    }
}

TEST_P(Unpack, AFailureStopsTheRunAndLeavesNothingOfLaterEntries) {
    // Later big entries may be decoded, and written aside, already; none of them may appear.
    const std::vector<ZipEntry> later = {ZipEntry::file("big1.pak", staged('1'), 8),
                                         ZipEntry::file("Maps/big2.pak", staged('2')),
                                         ZipEntry::file("big3.pak", streamed('3'))};
    struct Case {
        const char* label;
        std::string data;  // of the entry whose CRC is wrong
    };
    const Case cases[] = {
        {"small", std::string(3000, 'b')}, {"staged", staged('b')}, {"streamed", streamed('b')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(game_);
        ZipEntry bad = ZipEntry::file("bad.bin", c.data, 8);
        // A CRC recorded over the real one makes the mismatch appear only once the data has been
        // decoded.
        bad.crc = 0xDEADBEEF;
        std::vector<ZipEntry> entries = {ZipEntry::file("first.txt", "1"), bad};
        entries.insert(entries.end(), later.begin(), later.end());
        auto result = run(build_zip(entries));
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("bad.bin"), std::string::npos) << result.error();
        EXPECT_NE(result.error().find("CRC-32 mismatch"), std::string::npos) << result.error();
        // bad.bin is the last entry handed over, and its write is what fails.
        EXPECT_EQ(handed_, (std::vector<std::size_t>{0, 1}));
        // first.txt and bad.bin's path remain, while big1.pak, Maps and big3.pak do not. The Maps
        // folder would exist if a later entry's parent had been created early.
        EXPECT_EQ(tree(), (std::set<std::string>{"game", "game/first.txt", "game/bad.bin"}));
    }
}

TEST_P(Unpack, UnreadableEntriesFailInTheirTurnEvenWhenSkipped) {
    // Method 98 with three opaque bytes cannot be opened. The skip-named copy shows that a skipped
    // entry is still opened, and fails the run at its own position.
    for (const char* name : {"skip/odd.bin", "Data/odd.bin"}) {
        SCOPED_TRACE(name);
        fs::remove_all(game_);
        ZipEntry odd = ZipEntry::file(name, "x");
        odd.method = 98;
        odd.packed = Bytes{1, 2, 3};
        auto result =
            run(build_zip({ZipEntry::file("first.txt", "1"), odd, ZipEntry::file("big.pak", staged('b'))}));
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("unsupported compression method 98"), std::string::npos)
            << result.error();
        // The unreadable entry is never handed to the sink, unlike the write failures above.
        EXPECT_EQ(handed_, (std::vector<std::size_t>{0}));
        EXPECT_EQ(tree(), (std::set<std::string>{"game", "game/first.txt"}));
    }
}

TEST_P(Unpack, TheSinksFailureEndsTheRun) {
    const Bytes archive = build_zip({ZipEntry::file("a.txt", "a"), ZipEntry::file("b.pak", staged('b')),
                                     ZipEntry::file("c.pak", streamed('c')), ZipEntry::file("d.txt", "d")});
    // Fails once after each of the four entries, covering a small, a staged, a streamed and a
    // final small entry.
    for (std::size_t fail_after = 0; fail_after < 4; ++fail_after) {
        SCOPED_TRACE(fail_after);
        fs::remove_all(game_);
        auto result = run(archive, {}, fail_after);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "sink failed");
        EXPECT_EQ(handed_.size(), fail_after + 1);
        const char* names[] = {"a.txt", "b.pak", "c.pak", "d.txt"};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(fs::exists(game_ / names[i]), i <= fail_after) << names[i];
        // fail_after + 1 files plus the game folder itself.
        EXPECT_EQ(tree().size(), fail_after + 2) << "nothing left beside the files";
    }
}

TEST_P(Unpack, EntriesTheSinkDoesNotWriteAreDropped) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 20; ++i) {
        const char fill = static_cast<char>('a' + i % 26);
        // Entries 3 and 13 are streamed and entries 1, 6, 11 and 16 are staged. Because only even
        // indices are written, staged entries 6 and 16 are written while both streamed ones are
        // dropped.
        entries.push_back(ZipEntry::file("f" + std::to_string(i), i % 10 == 3  ? streamed(fill)
                                                                  : i % 5 == 1 ? staged(fill)
                                                                               : std::string(100, fill)));
    }
    auto result = run(build_zip(entries), [](std::size_t i) { return i % 2 == 0; });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(handed_.size(), 20u);
    std::set<std::string> paths = {"game"};
    for (int i = 0; i < 20; i += 2)
        paths.insert("game/f" + std::to_string(i));
    EXPECT_EQ(tree(), paths);
    // 'a' + 18 % 26 matches the fill the loop gave entry 18.
    EXPECT_EQ(slurp(game_ / "f18"), std::string(100, 'a' + 18 % 26));
}

TEST_P(Unpack, OnlyFilesThatDifferFromTheInstalledCopyAreWritten) {
    // Every size the engine handles its own way, each compared with an installed file that holds the same
    // bytes, or differs in its first or last byte, or in size, or in its bits, or is no regular file.
    ::umask(022);
    const fs::path installed = root_ / "installed";
    fs::create_directories(installed / "sub");
    const std::vector<std::pair<const char*, std::string>> sizes = {
        {"small", std::string(3000, 's')}, {"staged", staged('t')}, {"streamed", streamed('u')}};
    struct Case {
        const char* name;
        bool written;
    };
    // Nine kinds for each of three sizes give 27 entries. `written` says whether the engine must
    // replace the installed file: only byte-identical regular files with the same mode are left
    // alone.
    const Case cases[] = {{"same", false},  {"first", true},   {"last", true},
                          {"longer", true}, {"mode", true},    {"fifo", true},
                          {"link", true},   {"missing", true}, {"sub/same", false}};
    std::vector<ZipEntry> entries;
    std::vector<std::pair<std::string, std::string>> contents;  // name, data
    std::vector<std::string> expected;
    for (const auto& [size_name, data] : sizes) {
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + "-" + size_name;
            const fs::path path = installed / name;
            const std::string kind = c.name;
            // There, which is what the installed file holds, starts as the archive's data and is
            // then changed by one bit at the front or back, or grown by one byte.
            std::string there = data;
            if (kind == "first") there.front() ^= 1;
            if (kind == "last") there.back() ^= 1;
            if (kind == "longer") there.push_back('x');
            if (kind == "fifo") {
                // A FIFO at the installed path must be detected as not a regular file without
                // being opened for reading, which would block.
                ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            } else if (kind == "link") {
                std::ofstream(root_ / ("target-" + name)) << data;
                // A symlink to identical bytes still counts as different, so the comparison does
                // not follow links.
                fs::create_symlink(root_ / ("target-" + name), path);
            } else if (kind != "missing") {
                std::ofstream(path) << there;
                // Kind "mode" holds identical bytes with 0755 against the archive's 0644.
                fs::permissions(path, kind == "mode" ? fs::perms(0755) : fs::perms(0644));
            }
            ZipEntry entry = ZipEntry::file(name, data, 8);
            // Every entry records 0644, so a written file with umask 022 ends as 0644.
            entry.external = 0100644u << 16;
            entries.push_back(entry);
            // Contents is kept parallel to entries, so an index in written_ finds its name and
            // data.
            contents.emplace_back(name, data);
            if (c.written) expected.push_back(name);
        }
    }
    vantorlix::platform::ConfinedFolder folder(installed.string());
    // The installed folder must be opened before it is passed in. The unpack target and the
    // installed copy are separate folders.
    ASSERT_TRUE(folder.open("", O_PATH | O_DIRECTORY));
    auto result = run(build_zip(entries), {}, std::nullopt, &folder);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(handed_.size(), entries.size());
    std::vector<std::string> written;
    for (const std::size_t i : written_) {
        const auto& [name, data] = contents.at(i);
        written.push_back(name);
        EXPECT_EQ(slurp(game_ / name), data) << name;
        EXPECT_EQ(mode(name.c_str()), 0644u) << name;
    }
    // Compares the names in archive order, so the order entries are written in is checked too.
    EXPECT_EQ(written, expected);
}

TEST_P(Unpack, AnArchiveOfSkippedEntriesCreatesNoFolder) {
    auto result = run(build_zip({ZipEntry::folder("skip/"), ZipEntry::file("skip/big.pak", staged('s'))}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(handed_.empty());
    // Not even the game folder may exist when nothing is placed.
    EXPECT_TRUE(tree().empty());
}

std::string option_name(const ::testing::TestParamInfo<Options>& param) {
    // Builds names like "4DecodersOpenat2Unnamed", which must be valid test-name characters.
    const auto [decoders, openat2, unnamed] = param.param;
    return std::to_string(decoders) + "Decoders" + (openat2 ? "Openat2" : "Walking") +
           (unnamed ? "Unnamed" : "NoUnnamed");
}

// Three decoder counts times two path modes times two staging modes give twelve instantiations of
// every Unpack test.
INSTANTIATE_TEST_SUITE_P(Options, Unpack,
                         ::testing::Combine(::testing::Values(0u, 1u, 4u), ::testing::Bool(),
                                            ::testing::Bool()),
                         option_name);

TEST(UnpackDecoders, FollowTheCpusAndTheMachinesLoad) {
    struct Case {
        unsigned cpus;
        std::optional<unsigned> runnable;
        unsigned decoders;
    };
    const Case cases[] = {
        {1, 1, 0},  // the writer decodes alone
        {2, 1, 2},
        {8, 1, 4},             // one per CPU, up to four while CPUs are free
        {8, std::nullopt, 4},  // an unknown load counts as none
        {8, 6, 5},
        {8, 9, 8},  // one more per CPU taken by other work...
        {8, 40, 8},
        {4, 40, 4},  // ...never more than eight, nor than the CPUs
    };
    for (const auto& c : cases) {
        // An unknown load is printed as 0 so the message stays readable.
        EXPECT_EQ(zip::decoders_for(c.cpus, c.runnable), c.decoders)
            << c.cpus << " CPUs, " << c.runnable.value_or(0) << " runnable";
    }
}

}  // namespace
