#pragma once
// The process's address space under a limit (RLIMIT_AS, `ulimit -v`). Such a limit counts every mapping,
// also memory that is only reserved and never touched: thread stacks, the allocator's per-thread arenas, a
// buffer reserved ahead of its data. Safe from any thread.

#include <cstdint>
#include <optional>

namespace vantorlix::platform::process {

// Bytes the process may still map before the limit refuses it; none when there is no limit (or it cannot be
// read).
std::optional<std::uint64_t> address_space_left();

// The size of every mapping of the process now, as such a limit counts it; none when it cannot be read.
std::optional<std::uint64_t> address_space_used();

// The address space a new thread's stack takes, reserved whole when the thread is made.
std::uint64_t thread_stack_size();

// Under a limit, lets the threads share the allocator's arenas instead of reserving one each. Call it first
// thing in main, before the program makes threads of its own: an arena once made stays.
void share_allocator_arenas_under_limit();

}  // namespace vantorlix::platform::process
