#pragma once
// The async runtime: a pool of worker threads running C++20 coroutine tasks on standalone asio, with timers.
// spawn() and executor() are safe from any thread; the destructor stops the pool and joins its threads.

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace framework {

class Runtime {
  public:
    // A pool of `threads` workers (at least one), fewer under an address-space limit that leaves little room
    // for their stacks, or as many as the system lets the process make: tasks then wait longer for a worker,
    // but run. Throws std::system_error when not even one can be made.
    explicit Runtime(std::size_t threads);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Runs the task on the pool; nobody waits for it. An exception that escapes the task is reported on
    // standard error and ends only that task.
    void spawn(asio::awaitable<void> task);

    [[nodiscard]] asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

    // The workers the pool runs with.
    [[nodiscard]] std::size_t workers() const { return workers_.size(); }

    // Stops the workers and joins them; tasks still suspended are abandoned. Safe to call twice, never from a
    // worker of this pool.
    void shutdown();

    // The worker count the framework uses: one per hardware thread, at least two.
    static std::size_t default_threads();

  private:
    // The pool makes no threads of its own: its constructor cannot tell which thread failed to start, and
    // then waits for ever on the ones it made. The workers join it one by one instead.
    asio::thread_pool pool_{0};
    std::vector<std::thread> workers_;
};

// Suspends the calling task for `duration` without holding a worker.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace framework
