// Inputs the fuzz targets must take in every build, not only while fuzzing: the targets' own entry called
// with them directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int run(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(ArgsFuzzTarget, TakesArgumentsNestedDeeperThanAnyStack) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    for (const std::string& message : {
             R"({"cmd": "update_in_gameopts", "reply": 1, "args": )" + deep + "}",
             R"({"cmd": "update_in_gameopts", "reply": 2, "args": {"destDir": )" + deep + "}}",
             R"({"cmd": "update_in_gameopts", "reply": 3, "args": {"destDir": "d", "key": "k", "value": "v",)"
             R"( "overwrite": true, "extra": )" +
                 deep + "}}",
         }) {
        EXPECT_EQ(run(message), 0);
    }
}

}  // namespace
