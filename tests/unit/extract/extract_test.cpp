/*
 * Unit tests for extract_archive, which unpacks ZIP bytes into base_/game/release and reports
 * through an emit callback: first one phase_change event of "extract", then an extract_progress
 * event [position, total] for each entry it writes. The Extract fixture owns a fresh temporary
 * root, records every emitted event in order, and can make one chosen emission fail. Each test
 * builds an archive with build_zip, runs it, then checks the events, the resulting tree, and file
 * contents and modes. Together the tests fix which names are skipped, how clashes and failures
 * leave the disk unchanged, and that small entries decoded in memory and big streamed ones follow
 * the same rules.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/game/extract.hpp"
#include "fixtures/zip/zip_builder.hpp"
#include "platform/fs/error_text.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantorlix::commands::extract_archive;
using vantorlix::commands::Json;
using vantorlix::platform::os_error_text;
using vantorlix::testing::build_zip;
using vantorlix::testing::Bytes;
using vantorlix::testing::slurp;
using vantorlix::testing::TempDir;
using vantorlix::testing::ZipEntry;

// One callback invocation, kept as name and payload; the defaulted equality lets whole event
// sequences be compared with EXPECT_EQ.
struct Event {
    std::string name;
    Json payload;
    bool operator==(const Event&) const = default;
};

// googletest finds this through argument-dependent lookup, so a failed comparison prints each
// event as its name and JSON text rather than raw bytes.
void PrintTo(const Event& event, std::ostream* out) {
    *out << event.name << " " << event.payload.dump();
}

// The single event sent before any entry; every successful run starts with it, and so do most
// failing ones.
Event phase() {
    return {"phase_change", "extract"};
}
// Progress for the entry at 1-based position done out of count entries, with skipped entries
// counted in both numbers; the second of four entries becomes the payload [2,4].
Event progress(std::size_t done, std::size_t count) {
    return {"extract_progress", Json::array({done, count})};
}

// Big enough to be written while earlier entries are still being written, into a file named only in its
// turn; every rule must hold for such files as for small ones.
std::string big(char fill) {
    // 300 << 10 is 307200 bytes, or 300 KiB.
    return std::string(std::size_t{300} << 10, fill);
}

// Members are initialized in declaration order, so dir_ must stay first for root_, base_ and game_
// to be derived from it.
class Extract : public ::testing::Test {
  protected:
    // Unpacks; `fail_at` makes that emission (counted from 0) fail with "emit failed".
    std::expected<void, std::string> run(Bytes archive, std::optional<std::size_t> fail_at = std::nullopt) {
        // The callback records events as they arrive. With fail_at set, the emission whose index
        // equals the number already recorded fails and is not recorded, so 0 fails the phase event
        // and 1 fails the first progress event.
        const vantorlix::commands::Emit emit = [&](std::string_view name,
                                                   const Json& payload) -> std::expected<void, std::string> {
            if (fail_at && events_.size() == *fail_at) return std::unexpected(std::string("emit failed"));
            events_.push_back({std::string(name), payload});
            return {};
        };
        // base_ is the base folder handed over, and the tests expect the game under
        // base_/game/release; only the error of the result is kept.
        auto game = extract_archive(std::move(archive), base_.string(), emit);
        if (!game) return std::unexpected(game.error());
        return {};
    }

    // Every path under the temporary root, relative to it.
    std::set<std::string> tree() const {
        // The set holds folders as well as files, such as "appdata" and "appdata/game", so tests
        // can prove nothing else was created anywhere under the root.
        std::set<std::string> paths;
        // The iterator does not follow directory links by default, so a link is listed but its
        // target's contents are not.
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            paths.insert(fs::relative(item.path(), root_).string());
        }
        return paths;
    }

    TempDir dir_{"extract-test"};
    fs::path root_ = dir_.path();
    // Tests that expect nothing to be created check that this folder stays absent.
    fs::path base_ = root_ / "appdata";
    fs::path game_ = base_ / "game" / "release";
    // Every event of the current run, in order; tests that loop clear it before each run.
    std::vector<Event> events_;
};

// Folder entries count as entries, so four entries give four progress events, the first one for
// Data/. Game.dat is deflated (method 8) while the others use build_zip's default, and the empty
// file must still exist with size zero.
TEST_F(Extract, WritesEntriesInOrderWithAnEventAfterEach) {
    auto result = run(
        build_zip({ZipEntry::folder("Data/"), ZipEntry::file("Data/a.txt", "alpha"),
                   ZipEntry::file("Game.dat", std::string(10000, 'g'), 8), ZipEntry::file("empty.txt", "")}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(events_,
              (std::vector<Event>{phase(), progress(1, 4), progress(2, 4), progress(3, 4), progress(4, 4)}));
    // Checks the JSON text a payload is sent as, not just equality of Json values.
    EXPECT_EQ(events_[1].payload.dump(), "[1,4]");
    EXPECT_EQ(slurp(game_ / "Data/a.txt"), "alpha");
    EXPECT_EQ(slurp(game_ / "Game.dat"), std::string(10000, 'g'));
    EXPECT_TRUE(fs::is_regular_file(game_ / "empty.txt"));
    EXPECT_EQ(fs::file_size(game_ / "empty.txt"), 0u);
}

// A name is skipped when it contains "Saves" in exactly that case, anywhere in the name:
// MySaves.txt and Data/Saves/ are skipped, while saves/, SAVES/ and Save/ are written.
TEST_F(Extract, SkipsNamesContainingSavesCaseSensitively) {
    struct Case {
        const char* name;
        bool written;
    };
    const Case cases[] = {
        {"Saves/slot1.sav", false}, {"Data/Saves/", false}, {"MySaves.txt", false},
        {"saves/slot1.sav", true},  {"SAVES/x", true},      {"Save/s.txt", true},
    };
    std::vector<ZipEntry> entries;
    for (const auto& c : cases) {
        // A name ending in a slash becomes a folder entry.
        entries.push_back(std::string_view(c.name).ends_with('/') ? ZipEntry::folder(c.name)
                                                                  : ZipEntry::file(c.name, "data"));
    }
    auto result = run(build_zip(entries));
    ASSERT_TRUE(result) << result.error();
    std::vector<Event> expected = {phase()};
    // Written entries keep their 1-based position among all six, so the expected events are [4,6],
    // [5,6] and [6,6].
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(fs::exists(game_ / cases[i].name), cases[i].written) << cases[i].name;
        if (cases[i].written) expected.push_back(progress(i + 1, std::size(cases)));
    }
    EXPECT_EQ(events_, expected);
    EXPECT_FALSE(fs::exists(game_ / "Saves"));
    EXPECT_FALSE(fs::exists(game_ / "Data")) << "a skipped folder entry creates nothing";
}

// Positions and totals include skipped entries: Game.dat is the second of three, so its only event
// is [2,3].
TEST_F(Extract, SkippedEntriesKeepTheirPlaceInTheCount) {
    auto result = run(build_zip({ZipEntry::file("Saves/a", "save"), ZipEntry::file("Game.dat", "game"),
                                 ZipEntry::file("Data/Saves/b", "save")}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(2, 3)}));
}

// Each name in escaping must be skipped without anything being written for it, and the run still
// succeeds; the two names after it stay inside the folder once normalized.
TEST_F(Extract, SkipsNamesThatWouldLeaveTheGameFolder) {
    const std::string absolute = (root_ / "absolute.txt").string();
    const std::vector<std::string> escaping = {
        "../evil.dll",  "../../../evil.dll",
        absolute,       "/etc/vantorlix-extract-test",
        "\\evil.dll",   "C:/x",
        "c:x",          "a/../../x",
        "a\\..\\..\\x", "a/..\\../x",
        "..",
    };
    std::vector<ZipEntry> entries;
    for (const auto& name : escaping)
        entries.push_back(ZipEntry::file(name, "evil"));
    entries.push_back(ZipEntry::file("a/../inside.txt", "fine"));  // climbs, but never above the folder
    entries.push_back(ZipEntry::file("./b/./c.txt", "fine"));
    auto result = run(build_zip(entries));
    ASSERT_TRUE(result) << result.error();
    // The 11 escaping names plus the 2 allowed ones make 13 entries, and only the last two are
    // written, as [12,13] and [13,13].
    const std::size_t count = escaping.size() + 2;
    EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(count - 1, count), progress(count, count)}));
    // The whole root may hold only the three folders and the two normalized files, which also
    // shows that absolute.txt under root_ was never written.
    EXPECT_EQ(tree(), (std::set<std::string>{"appdata", "appdata/game", "appdata/game/release",
                                             "appdata/game/release/inside.txt", "appdata/game/release/b",
                                             "appdata/game/release/b/c.txt"}));
    EXPECT_FALSE(fs::exists("/etc/vantorlix-extract-test"));
}

TEST_F(Extract, TakesBackslashesAsSeparators) {
    // A backslash splits the name into folders just as a slash does.
    auto result = run(build_zip({ZipEntry::file("Bin\\Plugins\\x.dll", "dll")}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(slurp(game_ / "Bin/Plugins/x.dll"), "dll");
}

TEST_F(Extract, CreatesParentFoldersOnDemand) {
    // A file may come before the folder entry for its own parent, and that later folder entry over
    // an existing folder must not fail.
    auto result = run(build_zip({ZipEntry::file("bin/app.dll", "dll"), ZipEntry::folder("bin/"),
                                 ZipEntry::file("deep/er/still/f.txt", "f")}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(1, 3), progress(2, 3), progress(3, 3)}));
    EXPECT_EQ(slurp(game_ / "bin/app.dll"), "dll");
    EXPECT_EQ(slurp(game_ / "deep/er/still/f.txt"), "f");
}

// Installed files the archive lacks stay, names it contains are overwritten, and its Saves entry
// is skipped, so the installed save keeps its contents.
TEST_F(Extract, WritesOverAnInstallationAndKeepsWhatTheArchiveLacks) {
    fs::create_directories(game_ / "Saves");
    std::ofstream(game_ / "Game.dat") << std::string(50000, 'o');
    std::ofstream(game_ / "mods.txt") << "player's file";
    std::ofstream(game_ / "Saves/slot1.sav") << "progress";
    auto result =
        run(build_zip({ZipEntry::file("Game.dat", "new"), ZipEntry::file("Saves/slot1.sav", "reset")}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(slurp(game_ / "Game.dat"), "new");
    EXPECT_EQ(slurp(game_ / "mods.txt"), "player's file");
    EXPECT_EQ(slurp(game_ / "Saves/slot1.sav"), "progress");
}

TEST_F(Extract, TheNewReleaseReplacesFilesAndFoldersOfTheOldWhereItHasTheOtherKind) {
    // The old release left a file where the new one has a folder, or a folder where it has a file; small
    // files are decoded ahead, big ones written aside: both take the old one's place.
    for (const std::string& data : {std::string("x"), big('x')}) {
        // The size in the trace shows which of the two paths failed.
        SCOPED_TRACE(data.size());
        events_.clear();
        // Each pass starts again from the same old installation.
        fs::remove_all(base_);
        fs::create_directories(game_ / "config" / "old");
        std::ofstream(game_ / "config" / "old" / "a.ini") << "old";
        std::ofstream(game_ / "bin") << "a file";
        std::ofstream(game_ / "lib") << "a file in the way of a folder's file";
        // config replaces a folder that holds a file, bin/ replaces a file, lib/x.so requires the
        // file lib to be replaced by a folder, and bin/tool goes into the folder made from bin/.
        auto result = run(build_zip({ZipEntry::file("config", data, 8), ZipEntry::folder("bin/"),
                                     ZipEntry::file("lib/x.so", data), ZipEntry::file("bin/tool", "t")}));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(1, 4), progress(2, 4), progress(3, 4),
                                               progress(4, 4)}));
        EXPECT_EQ(slurp(game_ / "config"), data);
        EXPECT_TRUE(fs::is_directory(game_ / "bin"));
        EXPECT_EQ(slurp(game_ / "bin/tool"), "t");
        EXPECT_EQ(slurp(game_ / "lib/x.so"), data);
    }
}

// Entries that clash with each other in the same archive must fail with the errno text shown and
// change nothing: on a fresh install not even base_ may appear, and over an installed game its
// snapshot must stay the same.
TEST_F(Extract, AnArchiveThatContradictsItselfFailsBeforeAnythingChanges) {
    struct Case {
        const char* label;
        std::vector<ZipEntry> entries;
        int error;
    };
    const Case cases[] = {
        {"a folder entry over one of its files",
         {ZipEntry::file("bin", "1"), ZipEntry::folder("bin/"), ZipEntry::file("later.txt", "3")},
         EEXIST},
        {"a file under one of its files",
         {ZipEntry::file("bin", "1"), ZipEntry::file("bin/tool", "2"), ZipEntry::file("later.txt", "3")},
         EEXIST},
        {"a file over one of its folders",
         {ZipEntry::folder("bin/"), ZipEntry::file("bin", "2"), ZipEntry::file("later.txt", "3")},
         EISDIR},
    };
    for (const bool update : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (update ? ", over an installed game" : ""));
            events_.clear();
            fs::remove_all(base_);
            if (update) {
                fs::create_directories(game_);
                std::ofstream(game_ / "bin") << "1";  // the first entry finds itself installed already
            }
            const auto before = vantorlix::testing::snapshot(game_);
            auto result = run(build_zip(c.entries));
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), os_error_text(c.error));
            // The first entry is announced before the clash with the second entry is found, yet
            // nothing of it may remain.
            EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(1, 3)}));
            EXPECT_EQ(vantorlix::testing::snapshot(game_), before);
            // A fresh run leaves no base folder; in an update the base folder existed before the
            // run.
            EXPECT_EQ(fs::exists(base_), update);
        }
    }
}

// Replacing a folder with a file fails with ENOTEMPTY when the folder holds saves, and first.txt,
// which came earlier, must not remain either.
TEST_F(Extract, AFolderHoldingThePlayersSavesIsNeverReplaced) {
    fs::create_directories(game_ / "Data" / "Saves");
    std::ofstream(game_ / "Data" / "Saves" / "slot1.sav") << "progress";
    auto result = run(build_zip({ZipEntry::file("first.txt", "1"), ZipEntry::file("Data", "now a file")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), os_error_text(ENOTEMPTY));
    EXPECT_EQ(slurp(game_ / "Data" / "Saves" / "slot1.sav"), "progress");
    EXPECT_FALSE(fs::exists(game_ / "first.txt"));
}

// Under umask 022, an entry with no recorded Unix mode keeps the mode of the file it replaces
// (0700 here), a recorded mode is applied (0755), and a new file gets 0666 less the mask, which is
// 0644.
TEST_F(Extract, ReplacedFilesKeepTheirModeUnlessTheArchiveRecordsOne) {
    ::umask(022);
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "big files" : "small files");
        fs::remove_all(base_);
        fs::create_directories(game_);
        for (const char* name : {"Game.dat", "run.sh"}) {
            std::ofstream(game_ / name) << "old";
            fs::permissions(game_ / name, fs::perms::owner_all);
        }
        const auto data = [large](char fill) { return large ? big(fill) : std::string(3, fill); };
        ZipEntry script = ZipEntry::file("run.sh", data('s'), 8);
        // The Unix mode is stored in the high 16 bits of the external attributes; 0100755 is a
        // regular file with permissions 0755.
        script.external = 0100755u << 16;
        ZipEntry plain = ZipEntry::file("Game.dat", data('g'));
        plain.made_by = 0x0014;  // no Unix mode recorded
        auto result = run(build_zip({plain, script, ZipEntry::file("new.dat", data('n'), 8)}));
        ASSERT_TRUE(result) << result.error();
        const auto mode = [this](const char* name) {
            struct stat info {};
            EXPECT_EQ(::stat((game_ / name).c_str(), &info), 0) << name;
            // Drops the file type bits and keeps the permission and special bits.
            return info.st_mode & 07777;
        };
        EXPECT_EQ(slurp(game_ / "Game.dat"), data('g'));
        EXPECT_EQ(mode("Game.dat"), 0700u) << "the installed file's mode stays";
        EXPECT_EQ(slurp(game_ / "run.sh"), data('s'));
        EXPECT_EQ(mode("run.sh"), 0755u);
        EXPECT_EQ(mode("new.dat"), 0644u);
        // The six paths are appdata, appdata/game, the release folder and its three files, so no
        // staging or temporary file is left.
        EXPECT_EQ(tree().size(), 6u) << "nothing else is left in the folders";
    }
}

TEST_F(Extract, AFailureLeavesEveryLaterEntryUnwrittenAndNothingBehind) {
    // The big entries after the failing one may already be decoded and written aside; they must not appear,
    // nor anything of them anywhere, whether the game folder existed before or not. Nor does anything of the
    // entries before the failure: they were only staged.
    ZipEntry unreadable = ZipEntry::file("Data/locked.pak", "x");
    // An unsupported method, with three arbitrary packed bytes, so the entry fails when it is
    // opened.
    unreadable.method = 98;
    unreadable.packed = Bytes{1, 2, 3};
    ZipEntry mismatched = ZipEntry::file("bad.bin", "abc", 8);
    // A CRC that does not match "abc", so the entry fails its check after decoding.
    mismatched.crc = 0xDEADBEEF;
    const std::vector<ZipEntry> later = {ZipEntry::file("Data/big1.pak", big('1'), 8),
                                         ZipEntry::file("big2.pak", big('2')),
                                         ZipEntry::file("Data/Maps/big3.pak", big('3'), 8)};
    struct Case {
        const char* label;
        std::vector<ZipEntry> first;
        bool installed;  // over a game folder holding an older first.txt
        std::set<std::string> tree;
    };
    const std::string game = "appdata/game/release";
    const std::set<std::string> installed = {"appdata", "appdata/game", game, game + "/first.txt"};
    const Case cases[] = {
        {"failing at the first entry", {unreadable}, false, {}},
        {"failing after a written entry", {ZipEntry::file("first.txt", "1"), mismatched}, false, {}},
        {"failing at the first entry of an update", {unreadable}, true, installed},
        {"failing after a written entry of an update",
         {ZipEntry::file("first.txt", "1"), mismatched},
         true,
         installed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        events_.clear();
        fs::remove_all(base_);
        if (c.installed) {
            fs::create_directories(game_);
            std::ofstream(game_ / "first.txt") << "old";
        }
        std::vector<ZipEntry> entries = c.first;
        entries.insert(entries.end(), later.begin(), later.end());
        auto result = run(build_zip(entries));
        ASSERT_FALSE(result);
        // One event per entry of first: a failing first entry leaves only the phase event, a
        // written first.txt adds its progress event, and the failing entry is never announced.
        EXPECT_EQ(events_.size(), c.first.size());
        // An empty tree means base_ was never created; an update must leave exactly what was
        // installed.
        EXPECT_EQ(tree(), c.tree);
        if (c.installed) {
            EXPECT_EQ(slurp(game_ / "first.txt"), "old");
        }
    }
}

TEST_F(Extract, NeverWritesThroughALinkInTheGameFolder) {
    // Links that the game folder already holds, each pointing outside it; an entry under or at one of them
    // fails like any other conflict, and nothing reaches the outside.
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "dir");
    std::ofstream(outside / "victim.txt") << "keep";
    struct Case {
        const char* label;
        const char* link;
        fs::path to;
        ZipEntry entry;
    };
    const Case cases[] = {
        {"file under a linked folder", "Data", outside / "dir", ZipEntry::file("Data/evil.dll", "evil")},
        {"file deeper under a linked folder", "Data", outside / "dir",
         ZipEntry::file("Data/a/b/evil.dll", "evil")},
        {"folder entry under a linked folder", "Data", outside / "dir", ZipEntry::folder("Data/Plugins/")},
        {"folder entry at a link", "Data", outside / "dir", ZipEntry::folder("Data/")},
        {"file at a link to a file", "Game.exe", outside / "victim.txt", ZipEntry::file("Game.exe", "evil")},
        {"file at a dangling link", "Game.exe", outside / "new.txt", ZipEntry::file("Game.exe", "evil")},
        {"big file under a linked folder", "Data", outside / "dir",
         ZipEntry::file("Data/evil.pak", big('e'))},
        {"big file at a link to a file", "Game.exe", outside / "victim.txt",
         ZipEntry::file("Game.exe", big('e'), 8)},
        {"big file at a dangling link", "Game.exe", outside / "new.txt",
         ZipEntry::file("Game.exe", big('e'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        events_.clear();
        fs::remove_all(base_);
        fs::create_directories(game_);
        // The link is created inside the game folder and points at a folder, at a file, or at a
        // name that does not exist yet.
        fs::create_symlink(c.to, game_ / c.link);
        // first.txt comes first, so its single progress event shows that the run fails on the
        // linked entry, the second one.
        auto result =
            run(build_zip({ZipEntry::file("first.txt", "1"), c.entry, ZipEntry::file("after.txt", "3")}));
        ASSERT_FALSE(result);
        // Every case reports ELOOP, whether the link is at the entry's own name or at a folder
        // above it.
        EXPECT_EQ(result.error(), os_error_text(ELOOP));
        EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(1, 3)}));
        EXPECT_FALSE(fs::exists(game_ / "after.txt"));
        EXPECT_EQ(slurp(outside / "victim.txt"), "keep");
        EXPECT_FALSE(fs::exists(outside / "new.txt"));
        EXPECT_TRUE(fs::is_empty(outside / "dir"));
        EXPECT_TRUE(fs::is_symlink(game_ / c.link)) << "the link itself is left as it was";
    }
}

TEST_F(Extract, FollowsALinkThatIsTheGameFolderItself) {
    // The player may have moved the game to another disk and left a link in its place.
    const fs::path moved = root_ / "elsewhere";
    fs::create_directories(moved);
    fs::create_directories(game_.parent_path());
    // The link stands in place of game_ itself, so here it is followed, unlike links inside the
    // folder.
    fs::create_symlink(moved, game_);
    auto result = run(build_zip({ZipEntry::file("Data/a.txt", "alpha")}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(slurp(moved / "Data/a.txt"), "alpha");
}

TEST_F(Extract, RefusesOverlappingEntriesBeforeWritingAnything) {
    // The overlapping-entries zip bomb: many directory records naming one compressed stream.
    std::vector<ZipEntry> entries = {ZipEntry::file("first.txt", "1"),
                                     ZipEntry::file("Data/pak0.bin", std::string(100000, 'z'), 8)};
    // 49 more central directory records, each pointing at the same compressed stream.
    for (int i = 1; i < 50; ++i) {
        ZipEntry copy = ZipEntry::file("Data/pak" + std::to_string(i) + ".bin", std::string(100000, 'z'), 8);
        // A ZIP local header has 30 fixed bytes, followed here by the 9-byte name first.txt and
        // its 1 byte of data, so offset 40 is where the second entry's header starts.
        copy.local_offset = 30 + 9 + 1;  // the local header of Data/pak0.bin
        entries.push_back(copy);
    }
    auto result = run(build_zip(entries));
    ASSERT_FALSE(result);
    // The archive is rejected as invalid before any entry: only the phase event is sent and no
    // base folder is created.
    EXPECT_TRUE(result.error().starts_with("Invalid ZIP: ")) << result.error();
    EXPECT_NE(result.error().find("overlap"), std::string::npos) << result.error();
    EXPECT_EQ(events_, (std::vector<Event>{phase()}));
    EXPECT_FALSE(fs::exists(base_));
}

TEST_F(Extract, EmptyArchiveSendsOnlyThePhaseAndCreatesNothing) {
    // No entries means no progress events, and the game folder is not created.
    auto result = run(build_zip({}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(events_, (std::vector<Event>{phase()}));
    EXPECT_FALSE(fs::exists(base_ / "game"));
}

TEST_F(Extract, BytesThatAreNotAnArchiveFailAsInvalidZip) {
    const std::string page = "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>";
    // An HTML error page and zero bytes both fail with the "Invalid ZIP: " prefix followed by a
    // reason.
    for (const Bytes& bytes : {Bytes(page.begin(), page.end()), Bytes{}}) {
        events_.clear();
        auto result = run(bytes);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Invalid ZIP: ")) << result.error();
        EXPECT_GT(result.error().size(), std::string("Invalid ZIP: ").size());
        EXPECT_EQ(events_, (std::vector<Event>{phase()}));
        EXPECT_FALSE(fs::exists(base_));
    }
}

TEST_F(Extract, ChecksumMismatchStopsTheRunBeforeAnythingChanges) {
    // Small entries are decoded ahead in memory, big ones streamed: both must report the same way.
    for (std::size_t size : {std::size_t{3000}, std::size_t{9} << 20}) {
        SCOPED_TRACE(size);
        events_.clear();
        fs::remove_all(base_);
        ZipEntry bad = ZipEntry::file("Data/bad.bin", std::string(size, 'b'), 8);
        bad.crc = 0xDEADBEEF;
        auto result =
            run(build_zip({ZipEntry::file("good.txt", "ok"), bad, ZipEntry::file("after.txt", "no")}));
        ASSERT_FALSE(result);
        // The error must name the entry as well as the failed check.
        EXPECT_NE(result.error().find("Data/bad.bin"), std::string::npos) << result.error();
        EXPECT_NE(result.error().find("CRC-32 mismatch"), std::string::npos) << result.error();
        EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(1, 3)}));
        EXPECT_FALSE(fs::exists(base_)) << "nothing of a release that fails its checks is left";
    }
}

// Encryption and an unsupported method fail when the entry is opened, before the name rules apply,
// so even a Saves name or an escaping name stops the run instead of being skipped.
TEST_F(Extract, UnreadableEntriesFailWhenOpenedEvenUnderSkippedNames) {
    struct Case {
        const char* name;
        std::uint16_t method;
        std::uint16_t flags;
        const char* message;
    };
    const Case cases[] = {
        {"Saves/slot1.sav", 0, 1, "encrypted"},
        {"Data/locked.pak", 8, 1, "encrypted"},
        {"Saves/odd.bin", 98, 0, "unsupported compression method 98"},
        {"../outside.bin", 98, 0, "unsupported compression method 98"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        fs::remove_all(base_);
        ZipEntry entry = ZipEntry::file(c.name, "x");
        entry.method = c.method;
        // In the ZIP format, bit 0 of the general purpose flags marks an entry as encrypted.
        entry.flags = c.flags;
        entry.packed = Bytes{1, 2, 3};
        auto result =
            run(build_zip({ZipEntry::file("first.txt", "1"), entry, ZipEntry::file("after.txt", "3")}));
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.name), std::string::npos) << result.error();
        EXPECT_NE(result.error().find(c.message), std::string::npos) << result.error();
        EXPECT_EQ(events_, (std::vector<Event>{phase(), progress(1, 3)}));
        EXPECT_FALSE(fs::exists(game_ / "after.txt"));
    }
}

// Under umask 022, setuid, setgid and sticky bits are dropped, the recorded bits are reduced by
// the mask, owner write is added, and a non-Unix host or a zero mode gives 0644.
TEST_F(Extract, AppliesRecordedPermissionBitsWithoutSpecialBits) {
    ::umask(022);
    struct Case {
        const char* name;
        std::uint16_t made_by;
        std::uint32_t mode;  // as recorded in the high half of the external attributes
        unsigned expected;
    };
    // made_by 0x0314 has host byte 3, which the ZIP format uses for Unix. 03777 less the special
    // bits is 0777, and 0777 less 022 is 0755.
    const Case cases[] = {
        {"run.sh", 0x0314, 0100755, 0755},        {"setuid", 0x0314, 0104755, 0755},
        {"setgid-sticky", 0x0314, 0103777, 0755},  // 0777 less the mask
        {"readonly", 0x0314, 0100444, 0644},       // the owner keeps write, so an update can replace it
        {"dos", 0x0014, 0100755, 0644},            // not a Unix host: the default mode
        {"unrecorded", 0x0314, 0, 0644},
    };
    std::vector<ZipEntry> entries;
    for (const auto& c : cases) {
        ZipEntry entry = ZipEntry::file(c.name, "#!/bin/sh\n");
        entry.made_by = c.made_by;
        entry.external = c.mode << 16;
        entries.push_back(entry);
    }
    auto result = run(build_zip(entries));
    ASSERT_TRUE(result) << result.error();
    for (const auto& c : cases) {
        struct stat info {};
        ASSERT_EQ(::stat((game_ / c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected) << c.name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
    }
}

// A failing emit ends the run with the callback's own error text.
TEST_F(Extract, FailingEmitEndsTheRun) {
    const Bytes archive = build_zip({ZipEntry::file("a.txt", "a"), ZipEntry::file("b.txt", "b")});
    auto first = run(archive, 0);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "emit failed");
    EXPECT_FALSE(fs::exists(base_)) << "nothing is unpacked when the phase cannot be announced";

    events_.clear();
    auto second = run(archive, 1);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "emit failed");
    EXPECT_FALSE(fs::exists(base_)) << "the entry before was staged only";
}

TEST_F(Extract, KeepsArchiveOrderAcrossManyAndLargeEntries) {
    // More entries than are decoded ahead at once, with big streamed entries between buffered ones.
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 1500; ++i) {
        // The three big entries are at i = 250, 750 and 1250, each 12 MiB plus i bytes.
        if (i % 500 == 250) {
            entries.push_back(
                ZipEntry::file("big" + std::to_string(i), std::string((12u << 20) + i, 'A' + i % 26), 8));
        } else {
            // The other entries alternate between stored and deflated (i % 2 * 8 gives 0 or 8),
            // with size i * 37 % 5000; i = 3 gives 111 bytes, deflated.
            entries.push_back(ZipEntry::file("f/" + std::to_string(i),
                                             std::string(i * 37 % 5000, 'a' + i % 26), i % 2 * 8));
        }
    }
    auto result = run(build_zip(entries));
    ASSERT_TRUE(result) << result.error();
    // The phase event plus one event per entry.
    ASSERT_EQ(events_.size(), 1501u);
    for (std::size_t i = 0; i < 1500; ++i)
        ASSERT_EQ(events_[i + 1], progress(i + 1, 1500));
    for (int i = 0; i < 1500; ++i) {
        const auto path = game_ / (i % 500 == 250 ? "big" + std::to_string(i) : "f/" + std::to_string(i));
        const auto size = i % 500 == 250 ? (12u << 20) + i : i * 37 % 5000;
        ASSERT_EQ(fs::file_size(path), size) << path;
    }
    // Compares the full contents of one big entry; 750 % 26 is 22, so it is filled with 'W'.
    EXPECT_EQ(slurp(game_ / "big750"), std::string((12u << 20) + 750, 'A' + 750 % 26));
}

}  // namespace
