#pragma once
// One running process per folder, and a way for a later start to reach it.
//
// The guard is a listening socket in the abstract namespace, named after the folder's path: not a file, so
// nothing done to the folder or anywhere else in the file system (removing it, replacing it, planting links)
// moves or opens it, and the kernel frees the name with its holder, so a crashed process never stands in
// the next start's way. The first process to bind the name holds the folder; a later start only connects to
// it: it creates and changes nothing, neither in the folder nor beside it. The name follows the path: every
// folder that is ever found at that path (a new one after a removal, a link) is held by the same holder,
// and two spellings of one parent (a link to it, "..") meet at one name. Neither descriptor reaches a
// program the holder starts. Only processes of the same user talk to each other; another user's process
// that holds the name is told as such.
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

// The holder's side: the listening socket, for as long as the object lives.
class Claim {
  public:
    Claim(Claim&&) noexcept;
    Claim& operator=(Claim&&) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // Stops serving, then gives the name up.
    ~Claim();

    // Hands each complete request of a later start to `handler`, on the claim's own thread. That thread reads
    // the requests from the claim on: starts that are connected but still sending, or send nothing, hold no
    // one else up (they are read side by side, each for a short while, and the longest waiting gives way
    // when too many wait at once). A request complete before this call is told that the holder is still
    // starting and handed over now. Later calls change nothing.
    void serve(std::function<void(Request)> handler);

  private:
    struct State;
    explicit Claim(std::unique_ptr<State> state);
    friend std::expected<std::optional<Claim>, std::string> claim(const std::filesystem::path& folder);
    std::unique_ptr<State> state_;
};

// Claims `folder`, which need not exist. Answers the claim when no live process holds the folder,
// std::nullopt when one does, and an error when neither can be told.
std::expected<std::optional<Claim>, std::string> claim(const std::filesystem::path& folder);

// Hands `message` (at most kMaxMessage bytes) to the process that holds `folder` and waits for its answer
// until `deadline`, and until `starting_deadline` when the holder says it is still starting (it has not
// called serve yet). Until `deadline` a holder that is not listening yet is tried again. The error says why
// no answer came.
std::expected<void, std::string> ask(const std::filesystem::path& folder, std::string_view message,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::chrono::steady_clock::time_point starting_deadline);
inline std::expected<void, std::string> ask(const std::filesystem::path& folder, std::string_view message,
                                            std::chrono::steady_clock::time_point deadline) {
    return ask(folder, message, deadline, deadline);
}

// The abstract socket name of `folder`'s holder, without the leading NUL byte (tools such as ss print it
// after an "@").
std::string socket_name(const std::filesystem::path& folder);

}  // namespace vantorlix::platform::instance
