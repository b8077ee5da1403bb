/*
 * Checks how an Invoke reads typed arguments and how it answers. Invokes are built directly, with
 * a callback that records each answer. The checks cover the exact error texts of read_string,
 * read_bool and read_args, and the key at which a read of several keys stops. They also show that
 * an invoke answers exactly once and rejects by itself when destroyed unanswered.
 */
#include "framework/invoke.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using framework::Args;
using framework::Bytes;
using framework::Invoke;
using nlohmann::json;

// One answer as the callback received it: whether it resolved, and the value it carried.
struct Answer {
    bool ok;
    json value;
};

// The window is labelled main and has a default AppHandle; without an answers vector the callback
// discards every answer.
Invoke make_invoke(std::string name, Args args, std::vector<Answer>* answers = nullptr) {
    return Invoke(std::move(name), std::move(args), framework::Window("main", framework::AppHandle()),
                  [answers](bool ok, json value) {
                      if (answers != nullptr) answers->push_back({ok, std::move(value)});
                  });
}

TEST(ArgumentReading, ErrorTextsNameTheKeyTheCommandAndTheCause) {
    enum class Kind { String, Bool };
    struct Case {
        const char* what;
        Args args;
        Kind kind;
        std::string expected_error;  // empty: the read succeeds
    };
    // Every error starts with the key and the command; the cause follows.
    const std::string prefix = "invalid args `name` for command `greet`: ";
    // A missing key, a key in another case, arguments that are not an object and null arguments
    // all give the missing-key error. A bytes payload has its own cause. A value of the wrong type
    // is named by its kind, with its value for scalars.
    const Case cases[] = {
        {"string", json{{"name", "Ana"}}, Kind::String, ""},
        {"missing key", json::object(), Kind::String, prefix + "command greet missing required key name"},
        {"key in another case", json{{"Name", "Ana"}}, Kind::String,
         prefix + "command greet missing required key name"},
        {"arguments not an object", json::array({"Ana"}), Kind::String,
         prefix + "command greet missing required key name"},
        {"null arguments", json(), Kind::String, prefix + "command greet missing required key name"},
        {"bytes payload", Bytes{1, 2, 3}, Kind::String,
         prefix + "command greet expected a value for key name but the IPC call used a bytes payload"},
        {"null", json{{"name", nullptr}}, Kind::String, prefix + "invalid type: null, expected a string"},
        {"integer", json{{"name", 5}}, Kind::String, prefix + "invalid type: integer `5`, expected a string"},
        {"negative integer", json{{"name", -5}}, Kind::String,
         prefix + "invalid type: integer `-5`, expected a string"},
        {"float", json{{"name", 1.5}}, Kind::String,
         prefix + "invalid type: floating point `1.5`, expected a string"},
        {"boolean", json{{"name", true}}, Kind::String,
         prefix + "invalid type: boolean `true`, expected a string"},
        {"array", json{{"name", json::array()}}, Kind::String,
         prefix + "invalid type: array, expected a string"},
        {"object", json{{"name", json::object()}}, Kind::String,
         prefix + "invalid type: object, expected a string"},
        {"boolean read", json{{"name", false}}, Kind::Bool, ""},
        {"string for a boolean", json{{"name", "true"}}, Kind::Bool,
         prefix + "invalid type: string \"true\", expected a boolean"},
        {"integer for a boolean", json{{"name", 1}}, Kind::Bool,
         prefix + "invalid type: integer `1`, expected a boolean"},
        {"null for a boolean", json{{"name", nullptr}}, Kind::Bool,
         prefix + "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) {
        auto invoke = make_invoke("greet", c.args);
        // Stays empty when the read succeeds, so value_or gives the empty text that successful
        // cases expect.
        std::optional<std::string> error;
        if (c.kind == Kind::String) {
            auto value = framework::read_string(invoke, "name");
            if (!value)
                error = value.error();
            else
                EXPECT_EQ(*value, "Ana") << c.what;
        } else {
            auto value = framework::read_bool(invoke, "name");
            if (!value)
                error = value.error();
            else
                EXPECT_FALSE(*value) << c.what;
        }
        EXPECT_EQ(error.value_or(""), c.expected_error) << c.what;
    }
}

TEST(ArgumentReading, StopsAtTheFirstFailingKeyInOrder) {
    // Read in this order, each key against the type at the same position in the read_args call.
    const std::array<std::string_view, 4> keys = {"destDir", "key", "value", "overwrite"};
    struct Case {
        json args;
        std::string expected_error;
    };
    const Case cases[] = {
        // Two keys missing: only the first of them in reading order is named.
        {json{{"destDir", "/d"}, {"overwrite", true}},
         "invalid args `key` for command `update_in_gameopts`: command update_in_gameopts missing required "
         "key key"},
        // An ill-typed key before a missing one wins.
        {json{{"destDir", 7}},
         "invalid args `destDir` for command `update_in_gameopts`: invalid type: integer `7`, expected a "
         "string"},
        // The boolean as a string.
        {json{{"destDir", "/d"}, {"key", "lang"}, {"value", "en"}, {"overwrite", "true"}},
         "invalid args `overwrite` for command `update_in_gameopts`: invalid type: string \"true\", expected "
         "a "
         "boolean"},
    };
    for (const auto& c : cases) {
        auto invoke = make_invoke("update_in_gameopts", c.args);
        // Reads all four keys at once into a tuple of the given types.
        auto read = framework::read_args<std::string, std::string, std::string, bool>(invoke, keys);
        ASSERT_FALSE(read) << c.args;
        EXPECT_EQ(read.error(), c.expected_error);
    }

    // An extra key is ignored, and a false boolean reads as false rather than as missing.
    auto invoke = make_invoke(
        "update_in_gameopts",
        json{{"destDir", "/d"}, {"key", "lang"}, {"value", "fr"}, {"overwrite", false}, {"extra", nullptr}});
    auto read = framework::read_args<std::string, std::string, std::string, bool>(invoke, keys);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::make_tuple(std::string("/d"), std::string("lang"), std::string("fr"), false));
}

TEST(InvokeReply, AnswersExactlyOnceAndRejectsWhenDropped) {
    std::vector<Answer> answers;
    {
        auto invoke = make_invoke("greet", json::object(), &answers);
        // Moving transfers the pending answer and leaves the source with nothing to answer.
        Invoke moved = std::move(invoke);
        EXPECT_FALSE(
            invoke.pending());  // NOLINT(bugprone-use-after-move): the moved-from invoke owns nothing
        std::move(moved).resolve("first");
        // A second answer on an already answered invoke is ignored, so only first is recorded.
        std::move(moved).reject("second");
        EXPECT_FALSE(moved.pending());
    }
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value, "first");

    answers.clear();
    { auto dropped = make_invoke("get_latest_version", json::object(), &answers); }
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value, "command get_latest_version ended without an answer");
}

}  // namespace
