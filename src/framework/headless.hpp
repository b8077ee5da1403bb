#pragma once
// The application on the headless backend, for tests and tools: the same core, a plain loop on a thread of
// its own, and a recording "web view" per window. Messages are posted as a page would post them; every batch
// the application sends to a page reaches the sink, on the loop thread, in order.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/protocol.hpp"

namespace framework {

// Receives one batch of items (a JSON array) sent to the page of window `label`.
using PageSink = std::function<void(std::string_view label, const nlohmann::json& items)>;

struct HeadlessOptions {
    // Every event emitted reaches the sink as an item of listener id 0, without a "plugin:event|listen".
    bool observe_all_events = false;
};

class HeadlessApp {
  public:
    // Builds the application from `builder` and `context` and starts its loop.
    static std::expected<HeadlessApp, Error> start(Builder builder, ApplicationContext context, PageSink sink,
                                                   HeadlessOptions options = {});
    HeadlessApp(HeadlessApp&& other) noexcept;
    HeadlessApp& operator=(HeadlessApp&&) noexcept = delete;
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    // Ends the loop, joins it and shuts the application down.
    ~HeadlessApp();

    // Posts one message body as the page of window `label`, loaded from `origin`, would. Safe from any
    // thread.
    void post(std::string body, std::string origin = std::string(protocol::kOrigin),
              std::string label = "main");
    // Posts {"cmd": cmd, "args": args, "reply": reply}.
    void invoke(std::string_view cmd, const nlohmann::json& args, std::uint64_t reply,
                std::string label = "main");
    // As the page does when it reloads.
    void reset_page(std::string label = "main");

    [[nodiscard]] AppHandle handle() const;

  private:
    struct State;
    explicit HeadlessApp(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace framework
