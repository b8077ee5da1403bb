#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/http/transfer.hpp"

namespace vantorlix::platform::http {

namespace detail {

namespace {

// libcurl keeps the header lines of every response it reads; the last request's are the response being read
// (or, once the transfer is over, the final one), trailers apart.
Headers stored_headers(CURL* easy) {
    Headers headers;
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h)) != nullptr;)
        headers.push_back(Header{h->name, h->value});
    return headers;
}

// libcurl follows a redirect that names a target, taking the first non-empty Location.
bool followed_by_libcurl(CURL* easy, long status) {
    if (status < 300 || status >= 400) return false;
    curl_header* location = nullptr;
    for (std::size_t i = 0; curl_easy_header(easy, "Location", i, CURLH_HEADER, -1, &location) == CURLHE_OK;
         ++i) {
        if (location->value[0] != '\0') return true;
    }
    return false;
}

// libcurl answers -1 where no length stands: a chunked or close-delimited body, or a length it refused.
std::optional<std::uint64_t> announced_length(CURL* easy) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

}  // namespace

Transfer::Transfer(Reactor::Impl& reactor, CURL* easy, curl_slist* headers,
                   std::optional<MinimumRate> minimum_rate)
    : reactor_(&reactor), easy_(easy), headers_(headers), minimum_rate_(minimum_rate) {
    if (minimum_rate_) {
        // Rounded up, and at least one byte: a window is only ever satisfied by data that came.
        const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(minimum_rate_->window.count(), 0));
        window_share_ = std::max<std::uint64_t>((minimum_rate_->bytes_per_second * ms + 999) / 1000, 1);
    }
}

Transfer::~Transfer() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
}

bool Transfer::headers_ready_or_done() const {
    return headers_ready_ || done_;
}

bool Transfer::chunk_ready_or_done() const {
    return ready_ > 0 || done_;
}

std::optional<Error> Transfer::failure() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool Transfer::has_headers() const {
    std::lock_guard lock(mutex_);
    return headers_ready_;
}

long Transfer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

Headers Transfer::response_headers() const {
    std::lock_guard lock(mutex_);
    return headers_of_final_;
}

std::optional<std::uint64_t> Transfer::content_length() const {
    std::lock_guard lock(mutex_);
    return content_length_;
}

Transfer::Take Transfer::take_chunk() {
    std::lock_guard lock(mutex_);
    lent_ = false;
    if (paused_ && !resume_requested_) {
        resume_requested_ = true;
        reactor_->resume(easy_);
    }
    Take take;
    if (ready_ > 0) {
        const auto& slot = slots_[head_];
        take.chunk = std::span<const std::byte>(slot.data(), slot.size());
        head_ = (head_ + 1) % kSlots;
        --ready_;
        lent_ = true;
        return take;
    }
    take.done = done_;
    take.error = error_;
    return take;
}

void Transfer::wake(std::unique_lock<std::mutex>& lock) {
    auto waiter = std::move(waiter_);
    waiter_ = nullptr;
    lock.unlock();
    if (waiter) waiter();
}

void Transfer::publish_headers_locked() {
    headers_ready_ = true;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    content_length_ = announced_length(easy_);
    headers_of_final_ = stored_headers(easy_);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    t.count_received(length);
    // Only the blank line that ends a response's headers matters here: libcurl keeps the lines themselves.
    const std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") return length;
    {
        std::lock_guard lock(t.mutex_);
        if (t.headers_ready_) return length;  // the end of a chunked body's trailers
    }
    long code = 0;
    curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &code);
    // Informational answers precede the real one.
    if (code < 200 || followed_by_libcurl(t.easy_, code)) return length;
    std::unique_lock lock(t.mutex_);
    t.publish_headers_locked();
    t.wake(lock);
    return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    if (length == 0) return 0;
    std::unique_lock lock(t.mutex_);
    if (!t.headers_ready_) t.publish_headers_locked();
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    // While the consumer is on its way, more data joins the chunk it has not taken yet: one wake-up then
    // carries many network reads, which is what keeps a fast link from costing a thread hand-off per read.
    if (t.ready_ > 0) {
        auto& tail = t.slots_[(t.head_ + t.ready_ - 1) % kSlots];
        if (tail.size() + length <= kSlotBytes) {
            tail.insert(tail.end(), bytes, bytes + length);
            t.count_received(length);
            return length;
        }
    }
    // Refused data comes again after the resume, so only what is kept counts as received.
    if (t.ready_ + (t.lent_ ? 1 : 0) >= kSlots) {
        t.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    auto& slot = t.slots_[(t.head_ + t.ready_) % kSlots];
    slot.assign(bytes, bytes + length);
    ++t.ready_;
    t.count_received(length);
    t.wake(lock);
    return length;
}

void Transfer::count_received(std::size_t bytes) {
    if (!minimum_rate_) return;
    window_bytes_ += bytes;
    if (window_bytes_ >= window_share_) restart_window();
}

void Transfer::restart_window() {
    window_start_ = Clock::now();
    window_bytes_ = 0;
}

void Transfer::finish(CURLcode code) {
    if (code == CURLE_OK) {
        std::unique_lock lock(mutex_);
        if (!headers_ready_) publish_headers_locked();
        done_ = true;
        wake(lock);
        return;
    }
    Error error;
    error.kind = code == CURLE_OPERATION_TIMEDOUT ? Error::Kind::TimedOut : Error::Kind::Failed;
    error.message = error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : curl_easy_strerror(code);
    fail(std::move(error));
}

void Transfer::fail(Error error) {
    std::unique_lock lock(mutex_);
    if (done_) return;
    done_ = true;
    error_ = std::move(error);
    wake(lock);
}

void Transfer::resumed() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
        resume_requested_ = false;
    }
    // The network gets a whole window again from here: the pause was ours, not its.
    restart_window();
}

std::optional<Transfer::Clock::time_point> Transfer::stall_deadline() const {
    if (!minimum_rate_) return std::nullopt;
    std::lock_guard lock(mutex_);
    // A transfer paused for a slow consumer is waiting on us, not on the network.
    if (paused_ || done_) return std::nullopt;
    return window_start_ + minimum_rate_->window;
}

}  // namespace detail

namespace {
void global_init() {
    // Once per process, before the first handle; libcurl's own setup is not safe to race.
    static const CURLcode done = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)done;
}
}  // namespace

Reactor::Reactor() : impl_(std::make_unique<Impl>()) {}
Reactor::~Reactor() = default;

Reactor::Impl::Impl() : multi_((global_init(), curl_multi_init())) {
    if (multi_ == nullptr) throw std::bad_alloc();
}

Reactor::Impl::~Impl() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    curl_multi_cleanup(multi_);
}

// The thread comes with the first request rather than with the reactor: a process that the system lets have
// no more threads then still runs, and only its requests fail, each one trying again.
std::expected<void, Error> Reactor::Impl::start_locked() {
    if (thread_.joinable()) return {};
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error{Error::Kind::Failed, "unable to start the HTTP client's thread: " + e.code().message()});
    }
    return {};
}

void Reactor::Impl::post(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
}

void Reactor::Impl::add(std::shared_ptr<detail::Transfer> transfer) {
    std::optional<Error> refused;
    {
        std::lock_guard lock(mutex_);
        if (auto started = start_locked(); !started) refused = std::move(started.error());
    }
    if (refused) {
        transfer->fail(std::move(*refused));
        return;
    }
    post([this, transfer = std::move(transfer)] {
        CURL* easy = transfer->easy();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            transfer->fail({Error::Kind::Failed, "unable to start the request"});
            return;
        }
        live_.emplace(easy, transfer);
    });
}

void Reactor::Impl::resume(CURL* easy) {
    // Looked up by handle: a transfer that has ended meanwhile is no longer live and needs nothing.
    post([this, easy] {
        auto found = live_.find(easy);
        if (found == live_.end()) return;
        found->second->resumed();
        curl_easy_pause(easy, CURLPAUSE_CONT);
    });
}

void Reactor::Impl::cancel(std::shared_ptr<detail::Transfer> transfer) {
    post([this, transfer = std::move(transfer)] {
        if (live_.contains(transfer->easy())) {
            transfer->fail({Error::Kind::Failed, "request cancelled"});
            remove(transfer->easy());
        }
    });
}

void Reactor::Impl::remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
    live_.erase(easy);
}

void Reactor::Impl::run() {
    std::vector<std::function<void()>> commands;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            commands.swap(commands_);
        }
        for (auto& command : commands)
            command();
        commands.clear();

        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            auto found = live_.find(easy);
            if (found == live_.end()) continue;
            auto transfer = found->second;
            remove(easy);
            transfer->finish(code);
        }

        auto now = detail::Transfer::Clock::now();
        auto wait = std::chrono::milliseconds(1000);
        std::vector<CURL*> stalled;
        for (const auto& [easy, transfer] : live_) {
            const auto deadline = transfer->stall_deadline();
            if (!deadline) continue;
            if (now >= *deadline) {
                stalled.push_back(easy);
                continue;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        }
        for (CURL* easy : stalled) {
            auto transfer = live_.at(easy);
            remove(easy);
            transfer->fail({Error::Kind::Stalled, "no data received for too long; the transfer stalled"});
        }
        if (!stalled.empty()) continue;
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    // Whoever still waits gets an answer; their executors outlive the reactor.
    for (auto& [easy, transfer] : live_) {
        curl_multi_remove_handle(multi_, easy);
        transfer->fail({Error::Kind::Failed, "the HTTP client was shut down"});
    }
    live_.clear();
}

}  // namespace vantorlix::platform::http
