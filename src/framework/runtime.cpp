#include "framework/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace framework {

Runtime::Runtime(std::size_t threads) : pool_(std::max<std::size_t>(threads, 1)) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(pool_, std::move(task), [](const std::exception_ptr& failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "task failed with an unknown exception\n");
        }
    });
}

void Runtime::shutdown() {
    pool_.stop();
    pool_.join();
}

std::size_t Runtime::default_threads() {
    return std::max(2U, std::thread::hardware_concurrency());
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace framework
