#include "platform/text/ascii.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace vantorlix::platform;

TEST(Ascii, OnlyTheLettersChangeCase) {
    struct Case {
        char in;
        char out;
    };
    // The neighbours of 'A' and 'Z', and a byte of a UTF-8 sequence, which a locale might fold.
    const Case cases[] = {{'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'z', 'z'},
                          {'@', '@'}, {'[', '['}, {'0', '0'}, {'\xC4', '\xC4'}};
    for (const auto& c : cases)
        EXPECT_EQ(to_lower(c.in), c.out) << static_cast<int>(c.in);
}

TEST(Ascii, ComparisonsIgnoreTheCaseOfLettersAndNothingElse) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // "@[" and "`{" are one bit apart, as 'A' and 'a' are; U+212A KELVIN SIGN lower-cases to "k" in Unicode;
    // "Ä" and "ä" differ beyond ASCII, where nothing is folded.
    const Case cases[] = {
        {"appData", "APPDATA", true},    {"Release", "rELEASE", true}, {"", "", true},
        {"release", "releases", false},  {"@[", "`{", false},          {"\xE2\x84\xAA", "k", false},
        {"\xC3\x84", "\xC3\xA4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Ascii, EndingsIgnoreCase) {
    EXPECT_TRUE(ends_with_ignoring_case("/assets/INDEX.HTML", ".html"));
    EXPECT_TRUE(ends_with_ignoring_case("a.Js", ".js"));
    EXPECT_FALSE(ends_with_ignoring_case("a.mjs.map", ".mjs"));
    EXPECT_FALSE(ends_with_ignoring_case("js", ".js"));  // shorter than the ending
    EXPECT_TRUE(ends_with_ignoring_case("anything", ""));
}

}  // namespace
