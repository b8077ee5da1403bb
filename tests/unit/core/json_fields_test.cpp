/*
 * Checks string_field and array_field over a table of holders. Each returns non-null only when the
 * holder is an object and the exact key holds a value of the matching type; null values, wrong
 * types, keys in another case and non-object holders all give null. An empty string or an empty
 * array still counts as present. The last check shows that the string comes back as stored, with
 * its spaces and newline.
 */
#include <gtest/gtest.h>

#include "commands/core/json_fields.hpp"

namespace {

using nlohmann::json;
using vantorlix::commands::array_field;
using vantorlix::commands::string_field;

TEST(JsonFields, PresentOnlyInAnObjectWithTheExactKeyAndType) {
    struct Case {
        const char* name;
        json holder;
        bool string_present;
        bool array_present;
    };
    const Case cases[] = {
        {"both present", {{"k", "text"}, {"list", json::array()}}, true, true},
        {"empty string and array count", {{"k", ""}, {"list", json::array()}}, true, true},
        {"null", {{"k", nullptr}, {"list", nullptr}}, false, false},
        {"number and object", {{"k", 1.5}, {"list", json::object()}}, false, false},
        {"boolean and string", {{"k", true}, {"list", "[]"}}, false, false},
        {"array in place of string", {{"k", json::array({"text"})}, {"list", json::array()}}, false, true},
        {"key in other case", {{"K", "text"}, {"List", json::array()}}, false, false},
        {"holder is an array", json::array({"k", "text"}), false, false},
        {"holder is a string", "k", false, false},
        {"holder is null", nullptr, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_field(c.holder, "k") != nullptr, c.string_present) << c.name;
        EXPECT_EQ(array_field(c.holder, "list") != nullptr, c.array_present) << c.name;
    }
    // Shows that string_field hands back the stored text without trimming it.
    const json blanks = {{"k", "  v1 \n"}};
    ASSERT_NE(string_field(blanks, "k"), nullptr);
    EXPECT_EQ(*string_field(blanks, "k"), "  v1 \n");
}

}  // namespace
