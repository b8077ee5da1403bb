#pragma once
// A stand-in for the page of window "main": runs an application on the headless backend and records every
// batch the application sends to the page, so tests can invoke commands and wait for their answers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/headless.hpp"

namespace vantorlix::testing {

// Grants `commands` to the local pages of window "main".
inline void grant(framework::ApplicationContext& context, std::initializer_list<std::string_view> commands) {
    for (auto command : commands) {
        context.access.grants.push_back({{"command", command},
                                         {"windows", {"main"}},
                                         {"webviews", nlohmann::json::array()},
                                         {"local", true}});
    }
}

inline framework::ApplicationContext main_window_context() {
    framework::ApplicationContext context;
    framework::WindowSettings main;
    main.label = "main";
    context.config.windows.push_back(main);
    grant(context, {"plugin:event|listen", "plugin:event|unlisten"});
    return context;
}

class PageDriver {
  public:
    explicit PageDriver(framework::Builder builder,
                        framework::ApplicationContext context = main_window_context(),
                        framework::HeadlessOptions options = {}) {
        auto app = framework::HeadlessApp::start(
            std::move(builder), std::move(context),
            [this](std::string_view /*label*/, const nlohmann::json& items) {
                std::lock_guard lock(mutex_);
                batches_.push_back(items);
                for (const auto& item : items)
                    items_.push_back(item);
                changed_.notify_all();
            },
            options);
        if (!app) throw std::runtime_error(app.error().message);
        app_.emplace(std::move(*app));
    }

    framework::HeadlessApp& app() { return *app_; }

    // Sends an invoke as the page would and returns its reply number.
    std::uint64_t send(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object()) {
        auto reply = next_reply_++;
        app_->invoke(cmd, args, reply);
        return reply;
    }

    // The reply item of `reply`, waiting for it up to a generous bound.
    nlohmann::json reply(std::uint64_t reply) {
        auto found = wait_for([&](const nlohmann::json& item) { return item.value("reply", 0ULL) == reply; });
        if (!found) ADD_FAILURE() << "no reply " << reply;
        return found.value_or(nlohmann::json::object());
    }

    // Invokes and waits for the answer: {"ok": VALUE} or {"err": VALUE}.
    nlohmann::json call(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object()) {
        auto item = reply(send(cmd, args));
        item.erase("reply");
        return item;
    }

    // The first recorded item that satisfies `match`, waiting for it to arrive.
    template <class Match>
    std::optional<nlohmann::json> wait_for(Match match,
                                           std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::json> found;
        changed_.wait_for(lock, bound, [&] {
            for (const auto& item : items_) {
                if (match(item)) {
                    found = item;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits until at least `count` items have arrived.
    bool wait_for_count(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return items_.size() >= count; });
    }

    std::vector<nlohmann::json> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::vector<nlohmann::json> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> items_;
    std::vector<nlohmann::json> batches_;
    std::uint64_t next_reply_ = 1;
    std::optional<framework::HeadlessApp> app_;  // last: stopped before the records it writes to
};

}  // namespace vantorlix::testing
