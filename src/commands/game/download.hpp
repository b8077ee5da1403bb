#pragma once
// download_and_extract: installs or updates the game from the latest release's "game.zip" asset, with
// "download_progress", the unpacking's events and "extract_finish".

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"
#include "platform/http/http.hpp"

namespace vantorlix::commands {

// Lets one download run at a time: both would unpack into the same game folder. A call that comes while a
// run for the same folder is under way joins that run: it gets the run's outcome instead of a turn of its own
// (the run already does what it asks; its events reach every listener meanwhile). A call for another folder
// waits for its turn without holding a thread; turns are given in the order they were asked for.
// One gate serves the whole application and must outlive every call that uses it. Safe from any thread.
class DownloadGate {
  public:
    // Holding a turn keeps the gate closed; finishing it hands its outcome to the callers that joined, and
    // opens the gate for the next waiter. A turn destroyed unfinished (or granted to a task that never
    // resumed) opens the gate too; its joiners then wait for turns of their own.
    class Turn {
      public:
        Turn() = default;
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

        void finish(const Result& outcome) &&;

      private:
        friend class DownloadGate;
        explicit Turn(DownloadGate& gate) : gate_(&gate) {}
        DownloadGate* gate_ = nullptr;
    };

    // What a caller gets: its turn, or the outcome of the run it joined (and an empty turn).
    struct Entry {
        Turn turn;
        std::optional<Result> joined;
    };

    DownloadGate() = default;
    DownloadGate(const DownloadGate&) = delete;
    DownloadGate& operator=(const DownloadGate&) = delete;

    // Completes on the awaiting coroutine's executor once the gate is this caller's, or once the run for
    // `folder` that was under way when it came has ended.
    asio::awaitable<Entry> enter(const std::string& folder);

  private:
    using Grant = std::move_only_function<void(Entry)>;
    struct Waiter {
        std::string folder;
        Grant grant;
    };
    void leave(const Result* outcome);

    std::mutex mutex_;
    bool held_ = false;
    std::string running_folder_;  // the folder of the run holding the gate
    std::vector<Grant> joined_;   // callers waiting for that run's outcome
    std::deque<Waiter> waiting_;
};

// How long the steps that talk to the network may wait.
struct DownloadLimits {
    // The release lookup, from sending until its body has been read; an expiry is a sending failure.
    std::chrono::milliseconds lookup{std::chrono::seconds(60)};
    // The download ends once fewer than `stall_rate` bytes a second, on average, have arrived over a whole
    // `stall` window, so that a trickle holds neither the call nor the gate for long.
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    std::uint64_t stall_rate = 1024;
};

// `main_window` sends events through the window "main" (none when that window does not exist). `dest_dir`
// is the application-data folder and `type_value` the release type as the interface sent it. Answers null
// once the archive is unpacked, "version.txt" written and "extract_finish" sent, or the message of the first
// failure. The access token (GITHUB_TOKEN) is read once per call, sent as "Authorization: token ..." on both
// requests where `token_may_travel_to` allows it, and never appears in a message.
asio::awaitable<Result> download_and_extract(platform::http::Reactor& reactor, DownloadGate& gate,
                                             std::optional<Emit> main_window, std::string dest_dir,
                                             std::string type_value);
asio::awaitable<Result> download_and_extract(platform::http::Reactor& reactor, DownloadGate& gate,
                                             std::optional<Emit> main_window, std::string dest_dir,
                                             std::string type_value, DownloadLimits limits);

// Whether the access token may be sent to this address: over HTTPS, or to the machine itself. A plain-HTTP
// address elsewhere would carry the token in the clear, so that request goes without it.
bool token_may_travel_to(std::string_view url);

}  // namespace vantorlix::commands
