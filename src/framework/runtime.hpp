#pragma once
// The async runtime: a pool of worker threads running C++20 coroutine tasks on standalone asio, with timers.
// spawn() and executor() are safe from any thread; the destructor stops the pool and joins its threads.

#include <chrono>
#include <cstddef>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace framework {

class Runtime {
  public:
    // A pool of `threads` workers (at least one).
    explicit Runtime(std::size_t threads);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Runs the task on the pool; nobody waits for it. An exception that escapes the task is reported on
    // standard error and ends only that task.
    void spawn(asio::awaitable<void> task);

    [[nodiscard]] asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

    // Stops the workers and joins them; tasks still suspended are abandoned. Safe to call twice, never from a
    // worker of this pool.
    void shutdown();

    // The worker count the framework uses: one per hardware thread, at least two.
    static std::size_t default_threads();

  private:
    asio::thread_pool pool_;
};

// Suspends the calling task for `duration` without holding a worker.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace framework
