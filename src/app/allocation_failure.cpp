#include "app/allocation_failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vantorlix {

namespace {

// Set for the lifetime of a guard on its own thread only; no other thread ever sees it.
thread_local bool ends_process = false;

}  // namespace

AllocationFailureEndsProcess::AllocationFailureEndsProcess() noexcept {
    ends_process = true;
}

AllocationFailureEndsProcess::~AllocationFailureEndsProcess() {
    ends_process = false;
}

bool allocation_failure_ends_process() noexcept {
    return ends_process;
}

void end_process_after_failed_allocation(std::size_t size) noexcept {
    // The heap has just refused: the line is put together on the stack and written in one call.
    constexpr std::string_view kBefore = "memory allocation of ";
    constexpr std::string_view kAfter = " bytes failed\n";
    char line[kBefore.size() + 20 + kAfter.size()];
    char* end = kBefore.copy(line, kBefore.size()) + line;
    end = std::to_chars(end, line + sizeof line, size).ptr;
    end += kAfter.copy(end, kAfter.size());
    for (const char* at = line; at < end;) {
        const ssize_t written = ::write(STDERR_FILENO, at, static_cast<std::size_t>(end - at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        at += written;
    }
    std::abort();
}

}  // namespace vantorlix
