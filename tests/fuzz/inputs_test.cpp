// Inputs the fuzz targets must take in every build, not only while fuzzing: the targets' own entry called
// with them directly.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Runs the target on a thread whose stack is far smaller than the input's depth would need if anything
// recursed once per level, so that such a recursion fails here whatever the optimiser makes of the frames.
int run_on_small_stack(const std::string& input) {
    struct Call {
        const std::string* input;
        int result = -1;
    } call{&input};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* c = static_cast<Call*>(data);
            c->result = LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(c->input->data()),
                                               c->input->size());
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attributes);
    if (created != 0) return -2;
    pthread_join(thread, nullptr);
    return call.result;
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
        EXPECT_EQ(run_on_small_stack(message), 0);
    }
}

}  // namespace
