#pragma once
// The download gate: one download at a time, with calls for the running folder joining that run.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"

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

}  // namespace vantorlix::commands
