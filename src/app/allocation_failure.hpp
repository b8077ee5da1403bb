#pragma once
// How a failed allocation ends: the allocation functions of the launcher's executables (allocation.cpp)
// throw std::bad_alloc as usual, except on a thread that holds an AllocationFailureEndsProcess, where the
// process ends at once with "memory allocation of {size} bytes failed" on standard error.

#include <cstddef>

namespace vantorlix {

// While it lives, a failed allocation on the thread that made it ends the process. One per thread at a time.
class AllocationFailureEndsProcess {
  public:
    AllocationFailureEndsProcess() noexcept;
    ~AllocationFailureEndsProcess();
    AllocationFailureEndsProcess(const AllocationFailureEndsProcess&) = delete;
    AllocationFailureEndsProcess& operator=(const AllocationFailureEndsProcess&) = delete;
};

// Whether the calling thread holds an AllocationFailureEndsProcess.
bool allocation_failure_ends_process() noexcept;

// Writes "memory allocation of {size} bytes failed" and a line feed to standard error without allocating,
// then aborts the process: no exit handler runs and no exit code is given.
[[noreturn]] void end_process_after_failed_allocation(std::size_t size) noexcept;

}  // namespace vantorlix
