#pragma once
// Calls that must answer whatever stands in place of their file, a named pipe included.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantorlix::testing {

// The result of `call`, run on a thread of its own, or nothing when it has not come within `bound`. A call
// still running then waits on the named pipe `fifo` (to be opened, or read): writers come and go there until
// it has ended, so that the test fails instead of hanging.
template <class Call>
std::optional<std::invoke_result_t<Call>> answer_within(Call call, const std::filesystem::path& fifo,
                                                        std::chrono::milliseconds bound) {
    auto answer = std::async(std::launch::async, std::move(call));
    if (answer.wait_for(bound) == std::future_status::ready) return answer.get();
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    answer.get();
    return std::nullopt;
}

}  // namespace vantorlix::testing
