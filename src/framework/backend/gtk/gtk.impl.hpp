#pragma once
// What the GTK backend's files share: the state of one window and its web view (View), the backend itself
// (GtkBackend, its methods defined in the file of their job), and each job's entry point. Only the backend's
// own files include this; everything here runs on the loop thread unless it says otherwise.
//
//   gtk.app.cpp          the backend's life, its task queue and the loop
//   gtk.window.cpp       the windows: creating them, their operations, closing
//   gtk.give_up.cpp      the error dialog that ends a run whose page keeps dying
//   wkg.webview.cpp      the web view: page script, page messages, delivery of items to the page
//   wkg.scheme.cpp       the application's scheme, answered from the asset table
//   wkg.navigation.cpp   the policy that keeps every frame on the application's origin
//   wkg.watchdog.cpp     pages whose process dies or stops answering
//   wkg.zoom.cpp         the page's zoom held at its ordinary size
//   wkg.rendering.cpp    drawing in software where no GPU can render

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/assets.hpp"
#include "framework/backend.hpp"
#include "framework/backend/gtk/gobject_ptr.hpp"

namespace framework::gtk {

class GtkBackend;

// The watchdog's view of one page (wkg.watchdog.cpp).
struct PageWatch {
    guint hang_timer = 0;  // runs while the engine finds the web process unresponsive
    guint probe_timer = 0;
    std::uintptr_t probes_sent = 0;  // numbers the probes; an answer names the probe it answers
    std::optional<std::chrono::steady_clock::time_point> probe_out;  // when the unanswered probe was sent
    bool ended_for_hanging = false;  // the backend ended the web process because it hung
    std::deque<std::chrono::steady_clock::time_point> deaths;
};

struct View {
    GtkBackend* backend = nullptr;
    detail::Core* core = nullptr;
    std::string label;
    std::string title;
    std::string page_url;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* web_view = nullptr;
    bool page_gone = false;  // the web process died and the page is not loaded again yet
    bool closing = false;
    bool page_loaded = false;  // a page of the current web process has been committed
    PageWatch watch;
};

// Answers every request of the application's scheme in one web context from the asset table it is given
// (wkg.scheme.cpp). Stays where it was made for as long as the context may ask it.
class SchemeServer {
  public:
    // Registers the scheme in `context`; until serve() names the assets, every request is not found.
    explicit SchemeServer(WebKitWebContext* context);
    SchemeServer(const SchemeServer&) = delete;
    SchemeServer& operator=(const SchemeServer&) = delete;
    ~SchemeServer() = default;

    void serve(const AssetTable& assets) { assets_ = &assets; }

  private:
    static void on_request(WebKitURISchemeRequest* request, gpointer data);
    const AssetTable* assets_ = nullptr;
};

// Makes the web view of `view`, floating until a window takes it, with the page script of its label, the
// page message handler and the policies of `settings` (wkg.webview.cpp).
std::expected<WebKitWebView*, Error> create_web_view(View& view, WebKitWebContext* context,
                                                     const WindowSettings& settings, bool software_only);

// Refuses every navigation that would leave the application's origin (wkg.navigation.cpp).
void keep_on_app_origin(WebKitWebView* web_view);

// Starts and stops watching the page of `view` (wkg.watchdog.cpp).
void watch_page(View& view);
void stop_watching(View& view);

// Swallows keyboard and wheel zoom and undoes every other change of the zoom level (wkg.zoom.cpp).
void hold_zoom(WebKitWebView* web_view);

// Whether the engine can only draw in software on this machine; where so, sets the switch the engine reads
// from the environment. Called once, before GTK starts (wkg.rendering.cpp).
bool choose_software_rendering();
// Makes the pages of a web view with these settings draw without accelerated compositing.
void render_in_software(WebKitSettings* settings);

class GtkBackend final : public detail::Backend {
  public:
    explicit GtkBackend(bool software_only);
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;
    ~GtkBackend() override;

    std::expected<void, Error> create_window(detail::Core& core, const WindowSettings& settings,
                                             const ApplicationContext& context) override;
    void dispatch(std::function<void()> task) override;
    void deliver(std::string_view label, std::string items) override;
    std::expected<void, Error> window_action(std::string_view label,
                                             const detail::WindowAction& action) override;
    std::expected<void, Error> run() override;
    void quit() override;

    // Shows the error natively (the page cannot) and ends the loop with a failure once it is dismissed.
    void give_up(View& view);

  private:
    struct TaskQueue {
        std::mutex mutex;
        std::deque<std::function<void()>> queue;
    };

    static gboolean run_one_task(gpointer data);
    static void on_window_destroyed(GtkWidget* window, gpointer data);

    std::unique_ptr<TaskQueue> tasks_ = std::make_unique<TaskQueue>();
    GObjectPtr<WebKitWebContext> context_;
    SchemeServer scheme_;
    bool software_only_ = false;
    std::vector<std::unique_ptr<View>> views_;
    int open_windows_ = 0;
    std::optional<Error> failure_;
};

}  // namespace framework::gtk
