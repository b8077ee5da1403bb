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

#include "commands/game/gameopts.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantorlix::commands::GameoptsLocks;
using vantorlix::commands::Json;
using vantorlix::commands::update_in_gameopts;
using vantorlix::testing::read_text;
using vantorlix::testing::TempDir;
using vantorlix::testing::write_file;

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
        {"undecodable line emptied", Setup::File, "--a=1\n\xff\xfe--lang=fr\n--b=2\n", "lang", "en", false,
         nullptr, "--a=1\n\n--b=2\n--lang=en\n"},
        {"byte-order mark belongs to the first line", Setup::File, "\xEF\xBB\xBF--lang=fr\n", "lang", "en",
         false, nullptr, "\xEF\xBB\xBF--lang=fr\n--lang=en\n"},
        {"value with a line feed written verbatim", Setup::File, "--a=1\n", "lang", "en\n--x=1", false,
         nullptr, "--a=1\n--lang=en\n--x=1\n"},
        {"nul bytes are ordinary text", Setup::File, "--lang=f\0r\n"sv, "lang", "en", false, "f\0r"sv,
         "--lang=f\0r\n"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    EXPECT_EQ(answer.error(), "Cannot read " + path + " : Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(game / ".gameopts"));

    // A link into a missing folder: the file looks absent, and creating it fails.
    fs::remove(game / ".gameopts");
    fs::create_symlink(dir.path() / "missing" / "opts", game / ".gameopts");
    answer = update_in_gameopts(locks, dir.path().string(), "lang", "en", false);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Error when creating " + path + ": No such file or directory (os error 2)");
}

TEST(UpdateInGameopts, OverlappingCallsOnOneFileLoseNoLine) {
    TempDir dir{"gameopts"};
    fs::create_directories(dir.path() / "game" / "release");
    // Different spellings of the same folder must still be put in order.
    const std::string base = dir.path().string();
    const std::string spellings[] = {base, base + "/", base + "/./", base + "//"};

    constexpr int kCalls = 20;
    GameoptsLocks locks;
    std::latch start(kCalls);
    std::vector<std::jthread> threads;
    std::vector<std::string> errors(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto answer = update_in_gameopts(locks, spellings[i % 4], "k" + std::to_string(i), "v", false);
            if (!answer) errors[i] = answer.error().dump();
        });
    }
    threads.clear();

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

}  // namespace
