#include "commands/game/download_gate.hpp"

#include <ranges>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace vantorlix::commands {

DownloadGate::Turn::Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

DownloadGate::Turn& DownloadGate::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        if (gate_ != nullptr) gate_->leave(nullptr);
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

DownloadGate::Turn::~Turn() {
    if (gate_ != nullptr) gate_->leave(nullptr);
}

void DownloadGate::Turn::finish(const Result& outcome) && {
    if (auto* gate = std::exchange(gate_, nullptr)) gate->leave(&outcome);
}

// Not a coroutine itself: the initiation owns its copy of the folder, and no temporary of it lives in a
// coroutine frame.
asio::awaitable<DownloadGate::Entry> DownloadGate::enter(const std::string& folder) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Entry)>(
        [this, folder = std::string(folder)](auto handler) mutable {
            auto executor = asio::prefer(asio::get_associated_executor(handler),
                                         asio::execution::outstanding_work.tracked);
            // The entry travels inside the posted handler: should that handler be dropped unrun (its
            // executor shut down), the turn's destructor still opens the gate.
            Grant grant = [handler = std::move(handler), executor](Entry entry) mutable {
                asio::post(executor, [handler = std::move(handler), entry = std::move(entry)]() mutable {
                    std::move(handler)(std::move(entry));
                });
            };
            std::unique_lock lock(mutex_);
            if (held_ && folder == running_folder_) {
                joined_.push_back(std::move(grant));
                return;
            }
            if (held_) {
                waiting_.push_back(Waiter{std::move(folder), std::move(grant)});
                return;
            }
            held_ = true;
            running_folder_ = std::move(folder);
            lock.unlock();
            grant(Entry{Turn(*this), std::nullopt});
        },
        asio::use_awaitable);
}

void DownloadGate::leave(const Result* outcome) {
    std::unique_lock lock(mutex_);
    std::vector<Grant> joined = std::exchange(joined_, {});
    if (outcome == nullptr) {
        // The run ended without an outcome to share: those who joined it run themselves, first in line.
        for (auto& grant : std::ranges::reverse_view(joined))
            waiting_.push_front(Waiter{running_folder_, std::move(grant)});
        joined.clear();
    }
    std::optional<Waiter> next;
    if (waiting_.empty()) {
        held_ = false;
        running_folder_.clear();
    } else {
        next = std::move(waiting_.front());
        waiting_.pop_front();
        running_folder_ = next->folder;
    }
    lock.unlock();
    for (auto& grant : joined)
        grant(Entry{Turn(), *outcome});
    if (next) next->grant(Entry{Turn(*this), std::nullopt});
}

}  // namespace vantorlix::commands
