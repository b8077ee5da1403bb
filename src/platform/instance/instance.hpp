#pragma once
// One running process per folder, and a way for a later start to reach it.
//
// The first process to claim a folder holds an advisory lock on the file "instance.lock" there and listens on
// the socket "instance.sock" beside it. The kernel drops the lock with its holder, so whatever a crashed
// process left behind never stands in the next start's way. A later start only opens the lock file and
// connects to the socket: it creates and changes nothing in the folder. Neither descriptor reaches a program
// the holder starts.
//
// A later start hands one short message over and waits for the holder's answer. All functions are safe from
// any thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/unique_fd.hpp"

namespace vantorlix::platform::instance {

// The longest message a later start may hand over.
constexpr std::size_t kMaxMessage = 4096;

// One message of a later start, as the holder received it. Answering tells that start it was heard; a request
// dropped unanswered tells it nothing, and it gives up at its own deadline.
class Request {
  public:
    Request(std::string message, UniqueFd connection)
        : message_(std::move(message)), connection_(std::move(connection)) {}

    [[nodiscard]] const std::string& message() const { return message_; }
    // From any thread, once.
    void answer() &&;

  private:
    std::string message_;
    UniqueFd connection_;
};

// The holder's side: the lock and the listening socket, for as long as the object lives.
class Claim {
  public:
    Claim(Claim&&) noexcept;
    Claim& operator=(Claim&&) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // Stops serving, removes the socket, then releases the lock.
    ~Claim();

    // Reads the requests of later starts on a thread of its own, one at a time, and hands each to `handler`
    // on that thread. Requests that arrived before this call are served too. Call at most once.
    void serve(std::function<void(Request)> handler);

  private:
    struct State;
    explicit Claim(std::unique_ptr<State> state);
    friend std::expected<std::optional<Claim>, std::string> claim(const std::filesystem::path& folder);
    std::unique_ptr<State> state_;
};

// Claims `folder`, creating it (and the lock file) when it does not exist yet. Answers the claim when no live
// process holds the folder, std::nullopt when one does, and an error when neither can be told.
std::expected<std::optional<Claim>, std::string> claim(const std::filesystem::path& folder);

// Hands `message` (at most kMaxMessage bytes) to the process that holds `folder` and waits for its answer.
// Until `deadline` a holder that is still starting (its socket not there yet, or not yet listening) is
// tried again. The error says why no answer came.
std::expected<void, std::string> ask(const std::filesystem::path& folder, std::string_view message,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace vantorlix::platform::instance
