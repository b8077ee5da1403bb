#pragma once
// The portable heart of a running application: the window registry, routing of page messages to plugins and
// the invoke handler, listeners per web view, and the one ordered queue of everything sent to pages (replies
// and events), drained on the loop thread in batches: one backend delivery per web view per loop turn,
// however many items arrived since the last one. Framework-internal.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/runtime.hpp"

namespace framework::detail {

class Core : public std::enable_shared_from_this<Core> {
  public:
    Core(ApplicationContext context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler,
         std::unique_ptr<Backend> backend);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core();

    // Sets the plugins up, then creates the windows (loop thread, once).
    std::expected<void, Error> start();
    // Runs the loop, then lets every plugin finish its work (Plugin::on_exit).
    std::expected<void, Error> run();
    // Closes the queue and stops the runtime; never from a runtime worker.
    void shutdown();

    [[nodiscard]] AppHandle handle() { return AppHandle(weak_from_this()); }
    [[nodiscard]] const ApplicationContext& context() const { return context_; }
    Runtime& runtime() { return runtime_; }
    Backend& backend() { return *backend_; }
    [[nodiscard]] bool has_window(std::string_view label) const;
    // The script installed in every page of window `label`: the protocol's, then each plugin's.
    [[nodiscard]] std::string page_script(std::string_view label) const;

    // Page -> native, loop thread. Messages of any other origin are not answered.
    void on_page_message(std::string_view label, std::string_view origin, std::string_view body);
    // The page of window `label` was replaced: its listeners and pending replies are gone.
    void on_page_reset(std::string_view label);

    // Native -> page, any thread.
    std::expected<void, Error> emit(std::string_view event, const nlohmann::json& payload);

    // Listeners of a web view, any thread. Ids are unique in the application.
    std::uint64_t listen(std::string_view label, std::string event);
    void unlisten(std::string_view label, std::string_view event, std::uint64_t id);
    // Every event reaches this web view, as listener id 0 (tools observe a whole run this way).
    void listen_all(std::string_view label);

  private:
    struct Listener {
        std::uint64_t id;
        std::string event;
    };
    struct WebView {
        explicit WebView(std::string name) : label(std::move(name)) {}
        std::string label;
        std::uint64_t generation = 0;  // counts page loads; a reply for an earlier page is dropped
        bool all_events = false;
        std::vector<Listener> listeners;
    };
    struct Item {
        std::string label;
        std::string text;
    };

    void route(Invoke invoke, bool local);
    void push_locked(std::string label, std::string text);
    void drain();
    WebView* find_view_locked(std::string_view label);

    ApplicationContext context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler handler_;
    acl::Authority acl_;
    Runtime runtime_;

    mutable std::mutex mutex_;  // guards everything below
    std::vector<WebView> views_;
    std::vector<Item> queue_;
    bool drain_scheduled_ = false;
    bool closed_ = false;
    std::uint64_t next_listener_ = 1;

    std::unique_ptr<Backend> backend_;  // last: destroyed first, while the rest still exists
};

}  // namespace framework::detail
