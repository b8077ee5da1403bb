#include "framework/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/process/address_space.hpp"

namespace framework {

namespace {

// Each worker's stack is reserved whole, so under an address-space limit the workers could take the room
// their own tasks need (a download's buffer, the threads of an unpacking, the HTTP client's thread). Their
// stacks take at most a quarter of what is left when the runtime starts; one worker is always made.
std::size_t workers_that_fit(std::size_t wanted) {
    const auto left = vantorlix::platform::process::address_space_left();
    if (!left) return wanted;
    const auto fit = *left / 4 / vantorlix::platform::process::thread_stack_size();
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(fit, 1, wanted));
}

}  // namespace

Runtime::Runtime(std::size_t threads) {
    const std::size_t wanted = workers_that_fit(std::max<std::size_t>(threads, 1));
    workers_.reserve(wanted);
    while (workers_.size() < wanted) {
        try {
            workers_.emplace_back([this] { pool_.attach(); });
        } catch (const std::system_error&) {
            // No more threads, or no room for their stacks.
            if (workers_.empty()) throw;
            break;
        }
    }
}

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
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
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
