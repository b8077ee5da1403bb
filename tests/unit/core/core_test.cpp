#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "commands/core/errors.hpp"
#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "commands/core/text.hpp"

namespace {

using namespace vantorlix::commands;

TEST(ReleaseType, AcceptsOnlyTheTwoWordsInAnyCase) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {"r", true},
        {"R", true},
        {"release", true},
        {"RELEASE", true},
        {"Release", true},
        {"", false},
        {" r", false},
        {"r ", false},
        {"rel", false},
        {"releases", false},
        {"beta", false},
        {"debug", false},
        {"r\n", false},
        {"\xC5\x98", false},  // U+0158
        {"rel\xE2\x84\xAA"
         "ase",
         false},  // a Kelvin sign lower-cases to "k", not a letter of the word
    };
    for (const auto& c : cases) {
        auto parsed = parse_release_type(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << '"' << c.text << '"';
        if (!parsed) {
            EXPECT_EQ(parsed.error(), "Invalid release type");
        }
    }
    EXPECT_EQ(format_release_type(ReleaseType::Release), "release");
}

TEST(GamePaths, JoinAddsOneSeparatorUnlessPresentOrEmpty) {
    EXPECT_EQ(game_dir("/data/base", ReleaseType::Release), "/data/base/game/release");
    EXPECT_EQ(game_dir("/data/base/", ReleaseType::Release), "/data/base/game/release");
    EXPECT_EQ(game_dir("", ReleaseType::Release), "game/release");
    EXPECT_EQ(version_file("/b", ReleaseType::Release), "/b/game/release/version.txt");
    EXPECT_EQ(gameopts_file("/b", ReleaseType::Release), "/b/game/release/.gameopts");
    EXPECT_EQ(game_executable("/b", ReleaseType::Release), "/b/game/release/Vantorlix.exe");
}

TEST(GamePaths, FormattedVersionFileNamesTheSameFile) {
    // "/b/" formats to "/b//game/...", which the file system reads as the same path as the joined one.
    EXPECT_EQ(formatted_version_file("/b", ReleaseType::Release), "/b/game/release/version.txt");
    EXPECT_EQ(formatted_version_file("/b/", ReleaseType::Release), "/b//game/release/version.txt");
    // An empty base is the current folder for both, not the root.
    EXPECT_EQ(formatted_version_file("", ReleaseType::Release), version_file("", ReleaseType::Release));
}

TEST(ErrorTexts, StatusCodesCarryTheirReasonPhrase) {
    struct Case {
        long code;
        const char* text;
    };
    // The registry's current phrases, and codes it lists without one.
    const Case cases[] = {
        {404, "404 Not Found"},
        {403, "403 Forbidden"},
        {413, "413 Content Too Large"},
        {421, "421 Misdirected Request"},
        {422, "422 Unprocessable Content"},
        {425, "425 Too Early"},
        {103, "103 Early Hints"},
        {308, "308 Permanent Redirect"},
        {511, "511 Network Authentication Required"},
        {306, "306 <unknown status code>"},
        {418, "418 <unknown status code>"},
        {499, "499 <unknown status code>"},
        {509, "509 <unknown status code>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_text(c.code), c.text);
}

TEST(Utf8, ValidationRejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"));
    for (std::string_view bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                 "\xC3", "\xE2\x82", "a\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
    }
}

// One replacement per maximal start of a character that breaks off, one per byte that starts none.
TEST(Utf8, UndecodableSequencesReadAsOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string_view, std::string> cases[] = {
        {"Jos\xE9", "Jos" + r},                                                  // a code page's letter
        {"plain \xC3\xA9 \xF0\x9F\x8E\xAE", "plain \xC3\xA9 \xF0\x9F\x8E\xAE"},  // kept whole
        {"\xF0\x9F\x8E", r},                                                     // a character cut short
        {"\xE2\x82x", r + "x"},                                                  // broken off by a letter
        {"\xC0\xAF", r + r},                                            // overlong: no character starts so
        {"\xED\xA0\x80", r + r + r},                                    // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                            // above U+10FFFF
        {"\x80\xBF", r + r},                                            // continuations without a start
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r + r + r + r + "A"},  // Unicode's own example
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(valid_utf8(bytes), text) << testing::PrintToString(std::string(bytes));
        EXPECT_TRUE(is_valid_utf8(valid_utf8(bytes)));
    }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_whitespace("  v1.2.0\r\n"), "v1.2.0");
    EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80v1\xE2\x80\xA8"), "v1");  // NBSP, ideographic, LS
    EXPECT_EQ(trim_unicode_whitespace(" \t "), "");
    EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B"
                                      "x"),
              "\xE2\x80\x8B"
              "x");  // zero-width space is not White_Space
}

}  // namespace
