#pragma once
// Internal: the state one transfer shares between the reactor thread and the coroutine that consumes it.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include <asio/async_result.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/http/http.hpp"

namespace vantorlix::platform::http {

namespace detail {

class Transfer {
  public:
    using Clock = std::chrono::steady_clock;

    Transfer(Reactor::Impl& reactor, CURL* easy, curl_slist* headers,
             std::optional<MinimumRate> minimum_rate);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }
    Reactor::Impl& reactor() const { return *reactor_; }
    char* error_buffer() { return error_buffer_.data(); }

    // Suspends the calling coroutine until `ready` holds; `ready` is evaluated under the transfer's lock.
    template <class Ready>
    asio::awaitable<void> wait(Ready ready) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this, &ready](auto handler) {
                auto executor = asio::prefer(asio::get_associated_executor(handler),
                                             asio::execution::outstanding_work.tracked);
                std::unique_lock lock(mutex_);
                if (ready()) {
                    lock.unlock();
                    asio::post(executor, std::move(handler));
                    return;
                }
                waiter_ = [handler = std::move(handler), executor]() mutable {
                    asio::post(executor, std::move(handler));
                };
            },
            asio::use_awaitable);
    }

    // Consumer side (the awaiting coroutine), all under the lock.
    bool headers_ready_or_done() const;
    bool chunk_ready_or_done() const;
    std::optional<Error> failure() const;
    bool has_headers() const;
    long status() const;
    std::optional<std::uint64_t> content_length() const;
    Headers response_headers() const;
    // Gives the lent chunk back, then lends the next ready one; also says whether the body has ended.
    struct Take {
        std::optional<std::span<const std::byte>> chunk;
        bool done = false;
        std::optional<Error> error;
    };
    Take take_chunk();

    // Reactor side (its thread only).
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    void finish(CURLcode code);
    // Also from the thread that adds the transfer, when the reactor cannot take it.
    void fail(Error error);
    void resumed();
    // When the transfer counts as stalled unless enough data arrives first; none while it may not stall.
    std::optional<Clock::time_point> stall_deadline() const;

  private:
    static constexpr std::size_t kSlots = 8;
    static constexpr std::size_t kSlotBytes = std::size_t{512} * 1024;

    void wake(std::unique_lock<std::mutex>& lock);
    void count_received(std::size_t bytes);
    void restart_window();
    // Takes the status, length and header lines of the response libcurl is reading (reactor thread only).
    void publish_headers_locked();

    Reactor::Impl* reactor_;
    CURL* easy_;
    curl_slist* headers_;
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};

    // Reactor thread only. The rate is watched in windows: a window that has seen its share of bytes ends
    // early and the next one starts; one that runs its full length without them ends the transfer. A kill so
    // always means the average over some whole window was below the minimum.
    std::optional<MinimumRate> minimum_rate_;
    std::uint64_t window_share_ = 0;
    Clock::time_point window_start_ = Clock::now();
    std::uint64_t window_bytes_ = 0;

    mutable std::mutex mutex_;
    std::move_only_function<void()> waiter_;
    bool headers_ready_ = false;
    long status_ = 0;
    std::optional<std::uint64_t> content_length_;
    Headers headers_of_final_;
    bool done_ = false;
    std::optional<Error> error_;
    // A ring of reusable buffers: `ready_` filled ones start at `head_`; the one before `head_` is lent to
    // the consumer while `lent_` holds. When none is free the transfer pauses until the consumer gives one
    // back, so a slow consumer holds at most kSlots * kSlotBytes (plus one network read) of the body.
    std::array<std::vector<std::byte>, kSlots> slots_;
    std::size_t head_ = 0;
    std::size_t ready_ = 0;
    bool lent_ = false;
    bool paused_ = false;
    bool resume_requested_ = false;
};

}  // namespace detail

class Reactor::Impl {
  public:
    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Any thread.
    void add(std::shared_ptr<detail::Transfer> transfer);
    void resume(CURL* easy);
    void cancel(std::shared_ptr<detail::Transfer> transfer);

  private:
    // Under mutex_.
    std::expected<void, Error> start_locked();
    void post(std::function<void()> command);
    void run();
    void remove(CURL* easy);

    CURLM* multi_;
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    bool stopping_ = false;
    // Reactor thread only.
    std::unordered_map<CURL*, std::shared_ptr<detail::Transfer>> live_;
    std::thread thread_;  // made by the first request, under mutex_
};

}  // namespace vantorlix::platform::http
