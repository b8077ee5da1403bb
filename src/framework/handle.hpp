#pragma once
// Handles to a running application and to one of its windows. Both are cheap to copy and safe to use from any
// thread; they do not keep the application alive: once it has shut down, get_window() finds nothing and
// emit() fails.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/error.hpp"

namespace framework {

namespace detail {
class Core;
}

class Window;

class AppHandle {
  public:
    AppHandle() = default;  // refers to no application
    explicit AppHandle(std::weak_ptr<detail::Core> core) : core_(std::move(core)) {}

    // The window with exactly this label, if the application has one.
    [[nodiscard]] std::optional<Window> get_window(std::string_view label) const;

    // Sends the event to every listener of the application, in every web view. Fails when the payload cannot
    // be written as JSON (a string that is not UTF-8) or the application has shut down.
    std::expected<void, Error> emit(std::string_view event, const nlohmann::json& payload) const;

    // Runs the task on the application's async runtime. False when the application has shut down (the task is
    // then destroyed without running).
    bool spawn(asio::awaitable<void> task) const;

    // The configuration's identifier (it names the application's data folder); empty once shut down.
    [[nodiscard]] std::string identifier() const;
    // The global access-control scope of a plugin: {"allow": [...], "deny": [...]}, or null when there is
    // none (which allows nothing).
    [[nodiscard]] nlohmann::json scope(std::string_view plugin) const;

  private:
    friend class detail::Core;
    friend class Window;
    std::weak_ptr<detail::Core> core_;
};

class Window {
  public:
    Window(std::string label, AppHandle app) : label_(std::move(label)), app_(std::move(app)) {}

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] const AppHandle& app() const { return app_; }

    // Events go to every listener of the application, as AppHandle::emit.
    std::expected<void, Error> emit(std::string_view event, const nlohmann::json& payload) const {
        return app_.emit(event, payload);
    }

    // Brings the window to the front as the desktop expects when the user asks for the application again:
    // shown, restored, raised and focused, in a later turn of the loop. `activation` is the desktop's token
    // of that request (its startup notification id), empty when there is none. `done` runs on the loop thread
    // once the window is presented, or with an error when the window is gone or closing; it never runs when
    // the application shuts down first.
    void present(std::string activation, std::function<void(std::expected<void, Error>)> done) const;

  private:
    std::string label_;
    AppHandle app_;
};

}  // namespace framework
