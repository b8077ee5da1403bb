/*
 * Tests update_in_gameopts, which reads or sets one --key=value line in game/release/.gameopts
 * below a base folder, using a GameoptsLocks passed to each call. The table test fixes the file's
 * exact bytes after each call. Other tests cover files it cannot read or create, things that are
 * not regular files, links and file modes, and calls that overlap in one process's threads or in
 * two processes of the invoke tool. The last two tests kill a writer mid-rewrite and fill the
 * disk, then check that the old file stays whole and that temporary files left behind go with the
 * next write.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/game/gameopts.hpp"
#include "integration/process.hpp"
#include "support/files.hpp"
#include "support/pipe_reader.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantorlix::commands::GameoptsLocks;
using vantorlix::commands::Json;
using vantorlix::commands::Result;
using vantorlix::commands::update_in_gameopts;
using vantorlix::testing::PipedChild;
using vantorlix::testing::read_text;
using vantorlix::testing::SmallDisk;
using vantorlix::testing::TempDir;
using vantorlix::testing::write_file;

// NoGameFolder creates nothing, NoFile creates only the game/release folders, and File also writes
// before into .gameopts.
enum class Setup { NoGameFolder, NoFile, File, Folder };

struct Case {
    const char* name;
    Setup setup;
    std::string_view before;  // the file's bytes for Setup::File
    std::string_view key;
    std::string_view value;
    bool overwrite;
    Json answer;
    std::optional<std::string_view> after;  // nullopt: no file afterwards
};

TEST(UpdateInGameopts, RewritesTheFileByteForByte) {
    using namespace std::string_view_literals;
    // The cases give these rules. With overwrite false, a present key answers its last value and
    // keeps it, while an absent key is appended and answers null. Overwrite true rewrites every
    // line of the key. A key matches only at the line's start, in its exact case, up to the '='.
    // The answered value is trimmed of white space, Unicode included. Undecodable bytes stay in
    // the file, and each broken sequence reads as one U+FFFD in the answer. Afterwards CRLF reads
    // as LF and the last line is ended, even when the key is kept; a lone CR stays.
    const Case cases[] = {
        {"no game folder", Setup::NoGameFolder, "", "lang", "en", false, nullptr, std::nullopt},
        {"new file", Setup::NoFile, "", "lang", "en", false, nullptr, "--lang=en\n"},
        {"empty file", Setup::File, "", "lang", "en", false, nullptr, "--lang=en\n"},
        {"found, kept", Setup::File, "--lang=fr\n", "lang", "en", false, "fr", "--lang=fr\n"},
        {"found, overwritten", Setup::File, "--lang=fr\n", "lang", "en", true, nullptr, "--lang=en\n"},
        {"two lines, last wins", Setup::File, "--scale=1\n--scale=3\n", "scale", "2", false, "3",
         "--scale=1\n--scale=3\n"},
        {"two lines, both overwritten", Setup::File, "--scale=1\n--scale=3\n", "scale", "2", true, nullptr,
         "--scale=2\n--scale=2\n"},
        {"blanks around the value", Setup::File, "--scale= 3 \n", "scale", "2", false, "3", "--scale= 3 \n"},
        {"unicode white space trimmed", Setup::File, "--scale=\u3000\t3\u00a0\u2028\n", "scale", "2", false,
         "3", "--scale=\u3000\t3\u00a0\u2028\n"},
        {"empty value is a value", Setup::File, "--scale=\n", "scale", "2", false, "", "--scale=\n"},
        {"crlf and a missing last line end", Setup::File, "--lang=fr\r\nx\r\n\r\n--hdMode=1", "lang", "en",
         false, "fr", "--lang=fr\nx\n\n--hdMode=1\n"},
        {"lone cr stays in the line", Setup::File, "a\rb\n--lang=fr\r", "lang", "en", false, "fr",
         "a\rb\n--lang=fr\r\n"},
        {"blank last line stays", Setup::File, "--a=1\n\n", "lang", "en", false, nullptr,
         "--a=1\n\n--lang=en\n"},
        {"leading blank, other case, longer key", Setup::File, " --lang=fr\n--Lang=fr\n--language=fr\n",
         "lang", "en", false, nullptr, " --lang=fr\n--Lang=fr\n--language=fr\n--lang=en\n"},
        {"undecodable line kept", Setup::File, "--a=1\n\xff\xfe--lang=fr\n--b=2\n", "lang", "en", false,
         nullptr, "--a=1\n\xff\xfe--lang=fr\n--b=2\n--lang=en\n"},
        {"the game's code page kept across a change", Setup::File,
         "--playerName=Jos\xe9\r\n--lang=fr\n--city=K\xf6ln \x80\n", "lang", "en", true, nullptr,
         "--playerName=Jos\xe9\n--lang=en\n--city=K\xf6ln \x80\n"},
        {"undecodable value of the key kept, read as far as it reads", Setup::File, "--lang=fr\xe9 \n",
         "lang", "en", false, "fr\uFFFD", "--lang=fr\xe9 \n"},
        {"undecodable value of the key overwritten", Setup::File, "--lang=fr\xe9\n", "lang", "en", true,
         nullptr, "--lang=en\n"},
        {"a broken sequence is one replacement", Setup::File, "--scale=\xf0\x9f\x98 3\xed\xa0\x80\n", "scale",
         "2", false, "\uFFFD 3\uFFFD\uFFFD\uFFFD", "--scale=\xf0\x9f\x98 3\xed\xa0\x80\n"},
        {"byte-order mark belongs to the first line", Setup::File, "\xEF\xBB\xBF--lang=fr\n", "lang", "en",
         false, nullptr, "\xEF\xBB\xBF--lang=fr\n--lang=en\n"},
        {"value with a line feed written verbatim", Setup::File, "--a=1\n", "lang", "en\n--x=1", false,
         nullptr, "--a=1\n--lang=en\n--x=1\n"},
        {"nul bytes are ordinary text", Setup::File, "--lang=f\0r\n"sv, "lang", "en", false, "f\0r"sv,
         "--lang=f\0r\n"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh folder, with the file at base/game/release/.gameopts, and
        // uses its own GameoptsLocks.
        TempDir dir{"gameopts"};
        const fs::path game = dir.path() / "game" / "release";
        const fs::path file = game / ".gameopts";
        if (c.setup != Setup::NoGameFolder) fs::create_directories(game);
        if (c.setup == Setup::File) write_file(file, c.before);

        GameoptsLocks locks;
        const auto answer = update_in_gameopts(locks, dir.path().string(), c.key, c.value, c.overwrite);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.answer);
        if (c.after) {
            EXPECT_EQ(read_text(file), *c.after);
        } else {
            // With no game folder beforehand, the call must create neither the folder nor the
            // file.
            EXPECT_FALSE(fs::exists(dir.path() / "game"));
        }
    }
}

TEST(UpdateInGameopts, ReportsFilesItCannotReadOrCreate) {
    TempDir dir{"gameopts"};
    const fs::path game = dir.path() / "game" / "release";
    fs::create_directories(game / ".gameopts");
    GameoptsLocks locks;

    const std::string path = (game / ".gameopts").string();
    auto answer = update_in_gameopts(locks, dir.path().string(), "lang", "en", true);
    ASSERT_FALSE(answer.has_value());
    // The read error has the form "Cannot read <path> : <reason> (os error N)", with a space
    // before the colon. The create error below has none.
    EXPECT_EQ(answer.error(), "Cannot read " + path + " : Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(game / ".gameopts"));

    // A link into a missing folder: the file looks absent, and creating it fails.
    fs::remove(game / ".gameopts");
    // The link names a file in a folder that does not exist, so the file reads as absent. With
    // overwrite false the call goes on to create it, and creating through the link fails with
    // error 2.
    fs::create_symlink(dir.path() / "missing" / "opts", game / ".gameopts");
    answer = update_in_gameopts(locks, dir.path().string(), "lang", "en", false);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Error when creating " + path + ": No such file or directory (os error 2)");
}

// Anything but a regular file of an options file's size is refused at once and left as it is: a pipe is
// never waited for, a device never read without end.
TEST(UpdateInGameopts, RefusesAtOnceWhatIsNoOptionsFile) {
    TempDir dir{"gameopts"};
    const fs::path game = dir.path() / "game" / "release";
    const fs::path file = game / ".gameopts";
    const std::string path = file.string();
    fs::create_directories(game);
    GameoptsLocks locks;
    const auto update = [&] { return update_in_gameopts(locks, dir.path().string(), "lang", "en", true); };
    const auto refused = [&](std::string_view why) {
        return Result(std::unexpected(Json("Cannot read " + path + " : " + std::string(why))));
    };

    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // answer_within bounds the call by 30 s. No answer within that time means the update blocked
    // on the pipe.
    const auto answer = vantorlix::testing::answer_within(update, file, std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value()) << "the update waits on the pipe";
    // A pipe is refused as an invalid argument, error 22, and stays a pipe.
    EXPECT_EQ(*answer, refused("Invalid argument (os error 22)"));
    EXPECT_TRUE(fs::is_fifo(file));
    fs::remove(file);

    // Followed, the link names a device, which is refused the same way; the link itself stays.
    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(update(), refused("Invalid argument (os error 22)"));
    EXPECT_TRUE(fs::is_symlink(file));
    fs::remove(file);

    // A sparse file, so that nothing is written.
    write_file(file, "--lang=fr\n");
    // 4 << 20 is 4,194,304, so the file is 4,194,305 bytes, one byte over. resize_file extends it
    // with a hole, and the file is refused with error 27.
    fs::resize_file(file, (std::uintmax_t{4} << 20) + 1);
    EXPECT_EQ(update(), refused("File too large (os error 27)"));
    // The size is unchanged and the folder holds only the file, so no temporary copy was left.
    EXPECT_EQ(fs::file_size(file), (std::uintmax_t{4} << 20) + 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 1);
}

TEST(UpdateInGameopts, OverlappingCallsOnOneFileLoseNoLine) {
    TempDir dir{"gameopts"};
    fs::create_directories(dir.path() / "game" / "release");
    // Different spellings of the same folder, through a link too, must still be put in order.
    const std::string base = dir.path().string();
    fs::create_directory_symlink(dir.path(), dir.path() / "link");
    // These are four spellings of one base: plain, with "/./", through "game/..", and through a
    // link to the base folder. Calls through any of them must still exclude one another.
    const std::string spellings[] = {base, base + "/./", base + "//game/..", base + "/link"};

    constexpr int kCalls = 20;
    GameoptsLocks locks;
    // The latch releases all 20 threads together, so their calls overlap.
    std::latch start(kCalls);
    std::vector<std::jthread> threads;
    std::vector<std::string> errors(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // i % 4 spreads the calls over the spellings. Each call appends its own key, k0 to
            // k19, and each thread writes only its own slot of errors.
            auto answer = update_in_gameopts(locks, spellings[i % 4], "k" + std::to_string(i), "v", false);
            if (!answer) errors[i] = answer.error().dump();
        });
    }
    // Clearing the jthreads joins them all before the file is read.
    threads.clear();

    // Every line must be unique, every key present and the count exactly 20, so no line was lost
    // or doubled.
    std::set<std::string> lines;
    std::istringstream text(read_text(dir.path() / "game" / "release" / ".gameopts"));
    for (std::string line; std::getline(text, line);)
        EXPECT_TRUE(lines.insert(line).second) << line;
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(errors[i], "");
        EXPECT_TRUE(lines.contains("--k" + std::to_string(i) + "=v")) << i;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kCalls));
}

TEST(UpdateInGameopts, ReplacesTheFileALinkNamesAndKeepsItsMode) {
    TempDir dir{"gameopts"};
    const fs::path game = dir.path() / "game" / "release";
    const fs::path file = game / ".gameopts";
    fs::create_directories(game);
    GameoptsLocks locks;

    // The mode is set to 0640 before the rewrite, and the replaced file must come back with that
    // mode.
    write_file(file, "--lang=fr\n");
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(update_in_gameopts(locks, dir.path().string(), "lang", "en", true).has_value());
    EXPECT_EQ(read_text(file), "--lang=en\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

    // A link in the file's place stays a link; what it names gets the new text.
    const fs::path shared = dir.path() / "shared-opts";
    write_file(shared, "--scale=1\n");
    fs::remove(file);
    // Relative to game/release, ../../shared-opts names base/shared-opts, beside the game folder.
    // Afterwards the folder must hold only the link, with no temporary file.
    fs::create_symlink("../../shared-opts", file);
    ASSERT_TRUE(update_in_gameopts(locks, dir.path().string(), "scale", "2", true).has_value());
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_text(shared), "--scale=2\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 1);
}

std::string invoke_path() {
    return (vantorlix::testing::binary_dir() / "tools" / "invoke").string();
}

// Builds one JSON request per line, the form the invoke tool reads on its input. With overwrite
// false and a new key, each line appends.
std::string update_line(const fs::path& base, std::string_view key, std::string_view value, bool overwrite) {
    return nlohmann::json(
               {{"cmd", "update_in_gameopts"},
                {"args",
                 {{"destDir", base.string()}, {"key", key}, {"value", value}, {"overwrite", overwrite}}}})
               .dump() +
           "\n";
}

// The invoke tool runs the command as the launcher does; two of them are two launcher processes.
TEST(UpdateInGameopts, TwoProcessesWritingAtOnceKeepEveryKey) {
    TempDir dir{"gameopts"};
    fs::create_directories(dir.path() / "game" / "release");
    constexpr int kKeysEach = 60;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);

    // There are two children, with prefixes a and b, each given 60 new keys. All input is written
    // before either child is drained, so both run at once.
    std::vector<std::unique_ptr<PipedChild>> writers;
    for (const char* prefix : {"a", "b"}) {
        std::string input;
        for (int i = 0; i < kKeysEach; ++i)
            input += update_line(dir.path(), prefix + std::to_string(i), "v", false);
        writers.push_back(std::make_unique<PipedChild>(std::vector<std::string>{invoke_path()},
                                                       std::map<std::string, std::optional<std::string>>{}));
        ASSERT_TRUE(writers.back()->write(input));
    }
    for (auto& writer : writers) {
        // Closing input ends the child's requests. drain then collects its answer lines until the
        // shared two-minute deadline.
        writer->close_input();
        std::vector<std::string> answers;
        ASSERT_TRUE(writer->drain(deadline, &answers));
        EXPECT_EQ(writer->wait(), 0);
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(kKeysEach));
        // Every answer is ok with null, the answer for an appended key. After both children, the
        // file must hold 2 × 60 = 120 unique lines.
        for (const auto& answer : answers)
            EXPECT_EQ(nlohmann::json::parse(answer),
                      nlohmann::json({{"cmd", "update_in_gameopts"}, {"ok", nullptr}}));
    }

    std::set<std::string> lines;
    std::istringstream text(read_text(dir.path() / "game" / "release" / ".gameopts"));
    for (std::string line; std::getline(text, line);)
        EXPECT_TRUE(lines.insert(line).second) << line;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kKeysEach; ++i)
            EXPECT_TRUE(lines.contains("--" + std::string(prefix) + std::to_string(i) + "=v")) << prefix << i;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * kKeysEach));
}

// Each run queues many rewrites of a large option and kills the process inside one of them.
TEST(UpdateInGameopts, KilledWriterLeavesTheOldFileOrTheNewOne) {
    TempDir dir{"gameopts"};
    const fs::path game = dir.path() / "game" / "release";
    const fs::path file = game / ".gameopts";
    fs::create_directories(game);
    constexpr std::size_t kSize = 512 * 1024;
    constexpr int kRuns = 10;
    constexpr int kWrites = 8;
    // whole(fill) is the keep line plus a blob of one letter: 11 + 7 + 524,288 + 1 = 524,307
    // bytes.
    const auto whole = [&](char fill) { return "--keep=yes\n--blob=" + std::string(kSize, fill) + "\n"; };
    write_file(file, whole('a'));

    // Write i sets the blob to the letter 'a' + i % 26, so the eight writes use a through h.
    std::string input;
    for (int i = 0; i < kWrites; ++i)
        input += update_line(dir.path(), "blob", std::string(kSize, static_cast<char>('a' + i % 26)), true);
    int cut_short = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // Killed as soon as its rewrite number run % 3 + 1 has begun, that is made its temporary file.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Watches the game folder for created names.
        ASSERT_GE(::inotify_add_watch(watch, game.c_str(), IN_CREATE), 0);
        PipedChild writer({invoke_path()}, {});
        ASSERT_TRUE(writer.write(input));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // Counts created names holding ".tmp-" until run % 3 + 1 have appeared. That is one, two
        // or three rewrites in, cycling with the run.
        for (int begun = 0; begun <= run % 3;) {
            pollfd ready{watch, POLLIN, 0};
            // poll waits up to 1000 ms. An empty wait goes round again until the one-minute
            // deadline.
            ASSERT_GT(::poll(&ready, 1, 1000), -1);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no rewrite began";
            if (ready.revents == 0) continue;
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(watch, events, sizeof events);
            // inotify events vary in length: each is the fixed header plus len bytes of name, so
            // the offset steps by both.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string_view(event->name).find(".tmp-") != std::string_view::npos)
                    ++begun;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        // The kill comes as soon as the counted temporary file has appeared.
        EXPECT_TRUE(writer.kill_now());
        ::close(watch);

        const std::string text = read_text(file);
        // The file must be one whole version: 524,307 bytes, with its blob all one letter. That
        // letter is taken from the character before the final line feed, so a mix of two writes
        // fails.
        ASSERT_EQ(text.size(), whole('a').size());
        EXPECT_EQ(text, whole(text[text.size() - 2]));
        // A temporary file left behind shows the kill came in the middle of a rewrite.
        for (const auto& entry : fs::directory_iterator(game))
            cut_short += entry.path().filename().string().find(".tmp-") != std::string::npos ? 1 : 0;
    }
    // The count is only printed, not asserted, because a kill may land between rewrites and leave
    // no temporary file.
    std::printf("kill runs: %d of %d cut a rewrite short\n", cut_short, kRuns);
    // What the killed writers left beside the file goes with the next write.
    GameoptsLocks locks;
    // A write from this process must clear what the killed writers left, so the folder ends with
    // the file alone.
    ASSERT_TRUE(update_in_gameopts(locks, dir.path().string(), "keep", "no", true).has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 1);
}

TEST(UpdateInGameopts, FullDiskLeavesTheOldFileWhole) {
    TempDir dir{"gameopts"};
    // A 64 KiB tmpfs under appdata is filled by fill, so that a 32 KiB value cannot be stored.
    SmallDisk disk(dir.path() / "appdata", "64k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path game = dir.path() / "appdata" / "game" / "release";
    const fs::path file = game / ".gameopts";
    const std::string path = file.string();
    fs::create_directories(game);
    GameoptsLocks locks;
    const std::string base = (dir.path() / "appdata").string();
    const std::string big(32 * 1024, 'v');

    write_file(file, "--lang=fr\n");
    disk.fill(dir.path() / "appdata" / "filler");
    auto answer = update_in_gameopts(locks, base, "lang", big, true);
    // With overwrite true the failure is a write error, "Writing error in <path> : ...", error 28,
    // and the old text stays.
    EXPECT_EQ(answer, Result(std::unexpected(
                          Json("Writing error in " + path + " : No space left on device (os error 28)"))));
    EXPECT_EQ(read_text(file), "--lang=fr\n");

    fs::remove(file);
    // With the file gone and overwrite false, creating fails instead, and nothing is left in the
    // game folder.
    answer = update_in_gameopts(locks, base, "lang", big, false);
    EXPECT_EQ(answer, Result(std::unexpected(
                          Json("Error when creating " + path + ": No space left on device (os error 28)"))));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(game));
}

}  // namespace
