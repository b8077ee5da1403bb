#include "framework/backend/gtk/gtk_backend.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "framework/assets.hpp"
#include "framework/backend/gtk/gobject_ptr.hpp"
#include "framework/backend/gtk/gtk_compat.hpp"
#include "framework/core.hpp"
#include "framework/glib_handle.hpp"
#include "framework/protocol.hpp"

namespace framework::detail {

namespace {

using gtk::GObjectPtr;

class GtkBackend;

// A page whose process keeps dying is not restarted for ever: this many deaths within the window end the run.
constexpr std::size_t kDeathsToGiveUp = 3;
constexpr std::chrono::seconds kDeathWindow{60};
// A page whose process does not answer for this long is ended and treated as one that died. Long enough for
// a page busy with a heavy but finite job to finish it.
constexpr std::chrono::seconds kHangToEnd{15};
// How often a loaded page is asked for a no-op answer.
constexpr guint kProbeEverySeconds = 5;
// Where a web view keeps its View, for answers that arrive after the window has gone.
constexpr const char* kViewKey = "vantorlix-view";

struct View {
    GtkBackend* backend = nullptr;
    Core* core = nullptr;
    std::string label;
    std::string title;
    std::string page_url;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* web_view = nullptr;
    bool page_gone = false;  // the web process died and the page is not loaded again yet
    bool closing = false;
    bool page_loaded = false;  // a page of the current web process has been committed
    guint hang_timer = 0;      // runs while the engine finds the web process unresponsive
    guint probe_timer = 0;
    std::uintptr_t probes_sent = 0;  // numbers the probes; an answer names the probe it answers
    std::optional<std::chrono::steady_clock::time_point> probe_out;  // when the unanswered probe was sent
    bool ended_for_hanging = false;  // the backend ended the web process because it hung
    std::deque<std::chrono::steady_clock::time_point> deaths;
};

// Whether the web engine can only draw in software here: without a DRM render node that this process may
// open there is no hardware GL for its web process, and Mesa's software renderer stands in. The engine's
// accelerated compositing on that renderer brings the web process down within minutes (a release assertion
// in the engine), while its non-composited path draws the same pages with the CPU.
// Observed with WebKitGTK 2.50.6 (Debian 12) under Xvfb with llvmpipe. Remove this check, with the
// acceleration policy and the DMA-BUF switch below that depend on it, once an engine release keeps a
// composited page alive on software GL: the three-minute page-life test in tests/e2e/page_life_test.py shows
// it (one web process for the whole soak) and bench/startup shows the start-up with and without them.
bool software_rendering_only() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD") &&
            ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
            return false;
        }
    }
    return true;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "it was ended";
    }
    return "for an unknown reason";
}

// The colour as GTK's style sheets write it.
std::string css_color(const Color& color) {
    char text[32];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.4f)", unsigned{color.red}, unsigned{color.green},
                  unsigned{color.blue}, color.alpha / 255.0);
    return text;
}

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(bool software_only)
        : context_(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral())),
          software_only_(software_only) {
        // Every request of the application's scheme is answered from the asset table; the scheme is secure
        // (so pages may use every web feature) and CORS-enabled (module scripts are fetched in CORS mode).
        webkit_web_context_register_uri_scheme(context_.get(), std::string(protocol::kScheme).c_str(),
                                               &on_scheme_request, this, nullptr);
        auto* security = webkit_web_context_get_security_manager(context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              std::string(protocol::kScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                    std::string(protocol::kScheme).c_str());
    }

    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    ~GtkBackend() override {
        // Idle sources still waiting refer to the task queue; none may run after it is gone.
        while (g_idle_remove_by_data(tasks_.get()) != FALSE) {
        }
        for (auto& view : views_) {
            detach(*view);
            if (view->window != nullptr) {
                g_signal_handlers_disconnect_by_data(view->window, this);
                gtk_widget_destroy(view->window);
            }
        }
    }

    std::expected<void, Error> create_window(Core& core, const WindowSettings& settings,
                                             const ApplicationContext& context) override {
        assets_ = &context.assets;
        set_default_icon(context.default_window_icon);

        auto view = std::make_unique<View>();
        view->backend = this;
        view->core = &core;
        view->label = settings.label;
        view->title = settings.title;
        view->page_url = protocol::page_url(settings.url);

        auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        std::string signal = "script-message-received::" + std::string(protocol::kMessageHandler);
        g_signal_connect(manager.get(), signal.c_str(), G_CALLBACK(&on_script_message), view.get());
        if (webkit_user_content_manager_register_script_message_handler(
                manager.get(), std::string(protocol::kMessageHandler).c_str()) == FALSE) {
            return std::unexpected(Error("cannot register the page message handler"));
        }
        auto script = glib::GHandle<WebKitUserScript, webkit_user_script_unref>(webkit_user_script_new(
            core.page_script(settings.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager.get(), script.get());

        // The web view is floating until the window takes it.
        auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                      "user-content-manager", manager.get(), nullptr));
        view->web_view = web_view;
        // Developer tools stay off whatever the configuration asks: no inspector by keyboard or menu.
        auto* web_settings = webkit_web_view_get_settings(web_view);
        webkit_settings_set_enable_developer_extras(web_settings, FALSE);
        // Where a GPU renders, the engine keeps its accelerated compositing; where only software GL exists,
        // the pages are drawn without it (see software_rendering_only for the crash and when this can go).
        if (software_only_) {
            webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        g_signal_connect(web_view, "decide-policy", G_CALLBACK(&on_decide_policy), view.get());
        g_signal_connect(web_view, "load-changed", G_CALLBACK(&on_load_changed), view.get());
        g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                         view.get());
        g_signal_connect(web_view, "notify::is-web-process-responsive", G_CALLBACK(&on_responsiveness),
                         view.get());
        g_object_set_data(G_OBJECT(web_view), kViewKey, view.get());
        view->probe_timer = g_timeout_add_seconds(kProbeEverySeconds, &on_probe_due, view.get());
        if (!settings.zoom_hotkeys) {
            g_signal_connect(web_view, "scroll-event", G_CALLBACK(&on_scroll), nullptr);
            g_signal_connect(web_view, "key-press-event", G_CALLBACK(&on_key_press), nullptr);
            g_signal_connect(web_view, "notify::zoom-level", G_CALLBACK(&on_zoom_changed), nullptr);
        }

        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        view->window = window;
        gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
        gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations ? TRUE : FALSE);
        gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable ? TRUE : FALSE);
        const int width = static_cast<int>(settings.width);
        const int height = static_cast<int>(settings.height);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        if (!settings.resizable) gtk_widget_set_size_request(GTK_WIDGET(web_view), width, height);
        if (settings.center) {
            gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        } else if (settings.x && settings.y) {
            gtk_window_move(GTK_WINDOW(window), static_cast<int>(*settings.x), static_cast<int>(*settings.y));
        }
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar ? TRUE : FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window), settings.always_on_top ? TRUE : FALSE);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
        if (settings.background_color) paint_ground(window, web_view, *settings.background_color);
        g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), view.get());
        g_signal_connect(window, "destroy", G_CALLBACK(&on_window_destroyed), this);

        webkit_web_view_load_uri(web_view, view->page_url.c_str());
        if (settings.visible) {
            gtk_widget_show_all(window);
            if (settings.focus) gtk_window_present(GTK_WINDOW(window));
        }
        ++open_windows_;
        views_.push_back(std::move(view));
        return {};
    }

    void dispatch(std::function<void()> task) override {
        // The tasks travel through a queue of our own: its lock orders the hand-over between threads visibly
        // (GLib's internal locking does the same, but out of sight of race checkers). Each idle source runs
        // the oldest task; sources of one priority run in the order they were added.
        {
            std::lock_guard lock(tasks_->mutex);
            tasks_->queue.push_back(std::move(task));
        }
        g_idle_add_full(G_PRIORITY_DEFAULT, &run_one_task, tasks_.get(), nullptr);
    }

    void deliver(std::string_view label, std::string items) override {
        for (const auto& view : views_) {
            // A dead page's listeners are gone; nothing is sent until its successor has loaded.
            if (view->label == label && view->web_view != nullptr && !view->page_gone) {
                gtk::compat::evaluate_script(view->web_view, protocol::dispatch_script(items));
            }
        }
    }

    std::expected<void, Error> window_action(std::string_view label, const WindowAction& action) override {
        View* view = nullptr;
        for (const auto& candidate : views_) {
            if (candidate->label == label && candidate->window != nullptr) view = candidate.get();
        }
        if (view == nullptr) return std::unexpected(Error("window not found"));
        auto* window = GTK_WINDOW(view->window);
        using K = WindowAction::Kind;
        switch (action.kind) {
            case K::Minimize:
                gtk_window_iconify(window);
                break;
            case K::Unminimize:
                gtk_window_deiconify(window);
                break;
            case K::Maximize:
                gtk_window_maximize(window);
                break;
            case K::Unmaximize:
                gtk_window_unmaximize(window);
                break;
            case K::ToggleMaximize:
                if (gtk_window_is_maximized(window) != FALSE) {
                    gtk_window_unmaximize(window);
                } else {
                    gtk_window_maximize(window);
                }
                break;
            case K::Close:
                // As the window manager's close button: the window may still refuse through "delete-event".
                gtk_window_close(window);
                break;
            case K::Show:
                gtk_widget_show_all(view->window);
                break;
            case K::Hide:
                gtk_widget_hide(view->window);
                break;
            case K::SetFocus:
                gtk_window_present(window);
                break;
            case K::Center:
                gtk_window_set_position(window, GTK_WIN_POS_CENTER_ALWAYS);
                gtk_window_set_position(window, GTK_WIN_POS_NONE);
                break;
            case K::StartDragging:
                return start_dragging(window);
            case K::Present:
                // A window that gives up or closes is not brought back.
                if (view->closing) return std::unexpected(Error("the window is closing"));
                // With the token, the desktop knows the request came from the user and lets the window
                // take the focus (and ends the requester's startup notification).
                if (!action.text.empty()) gtk_window_set_startup_id(window, action.text.c_str());
                gtk_window_present(window);
                break;
            case K::SetTitle:
                gtk_window_set_title(window, action.text.c_str());
                break;
            case K::SetSize:
                gtk_window_resize(window, static_cast<int>(action.x), static_cast<int>(action.y));
                break;
            case K::SetPosition:
                gtk_window_move(window, static_cast<int>(action.x), static_cast<int>(action.y));
                break;
            case K::SetResizable:
                gtk_window_set_resizable(window, action.flag ? TRUE : FALSE);
                break;
            case K::SetDecorations:
                gtk_window_set_decorated(window, action.flag ? TRUE : FALSE);
                break;
            case K::SetAlwaysOnTop:
                gtk_window_set_keep_above(window, action.flag ? TRUE : FALSE);
                break;
        }
        return {};
    }

    std::expected<void, Error> run() override {
        if (open_windows_ > 0) gtk_main();
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

    void quit() override {
        dispatch([] { gtk_main_quit(); });
    }

  private:
    struct TaskQueue {
        std::mutex mutex;
        std::deque<std::function<void()>> queue;
    };

    static gboolean run_one_task(gpointer data) {
        auto& tasks = *static_cast<TaskQueue*>(data);
        std::function<void()> task;
        {
            std::lock_guard lock(tasks.mutex);
            if (tasks.queue.empty()) return G_SOURCE_REMOVE;
            task = std::move(tasks.queue.front());
            tasks.queue.pop_front();
        }
        task();
        return G_SOURCE_REMOVE;
    }

    // The page asks from its mouse-down handler, after GTK has seen the press: the move starts from where
    // the pointer is now, with the primary button that is still held.
    static std::expected<void, Error> start_dragging(GtkWindow* window) {
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        GdkDisplay* display = surface != nullptr ? gdk_window_get_display(surface) : nullptr;
        GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return std::unexpected(Error("no pointer to drag the window with"));
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        guint32 time = gtk_get_current_event_time();
        gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, time != 0 ? time : GDK_CURRENT_TIME);
        return {};
    }

    // What shows before the page draws its first frame: the window's own background, then the web view's
    // empty page, both in the page's ground colour rather than the theme's grey and the engine's white.
    static void paint_ground(GtkWidget* window, WebKitWebView* web_view, const Color& color) {
        const GdkRGBA rgba{.red = color.red / 255.0,
                           .green = color.green / 255.0,
                           .blue = color.blue / 255.0,
                           .alpha = color.alpha / 255.0};
        webkit_web_view_set_background_color(web_view, &rgba);
        auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        const std::string rule = "window { background-color: " + css_color(color) + "; }";
        if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr) == FALSE) return;
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    void set_default_icon(const Image& icon) {
        if (icon.width == 0 || icon.height == 0 ||
            icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
            return;
        }
        auto bytes = glib::GHandle<GBytes, g_bytes_unref>(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
        auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
        gtk_window_set_default_icon(pixbuf.get());
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::optional<ServedAsset> served;
        if (self->assets_ != nullptr && uri != nullptr && protocol::is_app_origin(uri)) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            served = serve_asset(*self->assets_, path != nullptr ? path : "");
        }
        if (!served) {
            auto error = glib::GHandle<GError, g_error_free>(
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page"));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        const auto size = static_cast<gint64>(served->bytes.size());
        auto bytes =
            glib::GHandle<GBytes, g_bytes_unref>(g_bytes_new(served->bytes.data(), served->bytes.size()));
        auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        auto response =
            GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
        // Decoded bytes are not kept anywhere, the web view's cache included.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static void on_script_message(WebKitUserContentManager* /*manager*/, gtk::compat::ScriptMessage message,
                                  gpointer data) {
        auto* view = static_cast<View*>(data);
        auto text = gtk::compat::message_text(message);
        if (!text || view->web_view == nullptr) return;
        const char* uri = webkit_web_view_get_uri(view->web_view);
        view->core->on_page_message(view->label, uri != nullptr ? uri : "", *text);
    }

    // The main frame and every subframe stay on the application's own origin, so every frame that can post a
    // message is one of ours; links to other origins leave through the opener.
    static gboolean on_decide_policy(WebKitWebView* /*web_view*/, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer /*data*/) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
            !protocol::is_app_origin(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView* /*web_view*/, WebKitLoadEvent event, gpointer data) {
        auto* view = static_cast<View*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            view->page_gone = false;
            view->page_loaded = true;
            view->core->on_page_reset(view->label);
        }
    }

    // The page's process died: its page is loaded again from the start, and it rebuilds its state from the
    // native side (work that ran, such as a download, goes on meanwhile). A page that keeps dying ends the
    // run with an error dialog rather than a window that restarts for ever.
    static void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        auto* view = static_cast<View*>(data);
        stop_hang_timer(*view);
        view->probe_out.reset();
        view->page_loaded = false;
        const bool hung = std::exchange(view->ended_for_hanging, false);
        if (view->closing) return;
        view->page_gone = true;
        view->core->on_page_reset(view->label);
        const std::string cause = hung ? "it did not answer for " + std::to_string(kHangToEnd.count()) + " s"
                                       : termination_reason(reason);

        const auto now = std::chrono::steady_clock::now();
        while (!view->deaths.empty() && now - view->deaths.front() > kDeathWindow)
            view->deaths.pop_front();
        view->deaths.push_back(now);
        if (view->deaths.size() < kDeathsToGiveUp) {
            std::fprintf(stderr, "the web process of window `%s` ended (%s); loading its page again\n",
                         view->label.c_str(), cause.c_str());
            std::fflush(stderr);
            webkit_web_view_load_uri(web_view, view->page_url.c_str());
            return;
        }
        std::fprintf(stderr,
                     "the web process of window `%s` ended (%s), %zu times within %lld s; giving up\n",
                     view->label.c_str(), cause.c_str(), view->deaths.size(),
                     static_cast<long long>(kDeathWindow.count()));
        std::fflush(stderr);
        view->backend->give_up(*view);
    }

    // A web process that stops answering (stopped, or stuck in a script) would leave the window frozen for
    // good: once it has not answered for kHangToEnd it is ended, and its end is taken as a death of the page.
    // Two signs count. The engine reports the process unresponsive, but only after waiting on it for
    // something: a key press, a wheel turn, a load; a click that follows pointer motion waits behind that
    // motion and is never sent, so it makes the engine wait on nothing. The backend's own probe, a no-op
    // script every few seconds, covers a page that is only pointed at or not touched at all.
    static void on_responsiveness(WebKitWebView* web_view, GParamSpec* /*property*/, gpointer data) {
        auto* view = static_cast<View*>(data);
        if (webkit_web_view_get_is_web_process_responsive(web_view) != FALSE || view->closing) {
            stop_hang_timer(*view);
            return;
        }
        if (view->hang_timer != 0) return;
        const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kHangToEnd);
        view->hang_timer = g_timeout_add(static_cast<guint>(bound.count()), &on_unresponsive_too_long, view);
    }

    static gboolean on_unresponsive_too_long(gpointer data) {
        auto* view = static_cast<View*>(data);
        view->hang_timer = 0;
        if (view->web_view != nullptr &&
            webkit_web_view_get_is_web_process_responsive(view->web_view) == FALSE)
            end_hung_process(*view);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_probe_due(gpointer data) {
        auto* view = static_cast<View*>(data);
        if (view->web_view == nullptr || view->closing || !view->page_loaded) return G_SOURCE_CONTINUE;
        const auto now = std::chrono::steady_clock::now();
        if (view->probe_out) {
            if (now - *view->probe_out >= kHangToEnd) end_hung_process(*view);
            return G_SOURCE_CONTINUE;
        }
        view->probe_out = now;
        // The probe's number travels as the callback's data, GLib's way of carrying a number.
        gtk::compat::evaluate_script(
            view->web_view, "0", &on_probe_answered,
            reinterpret_cast<gpointer>(++view->probes_sent));  // NOLINT(performance-no-int-to-ptr)
        return G_SOURCE_CONTINUE;
    }

    // The engine keeps the web view alive until the answer arrives, even once its window is gone.
    static void on_probe_answered(GObject* source, GAsyncResult* result, gpointer number) {
        gtk::compat::finish_script(WEBKIT_WEB_VIEW(source), result);
        auto* view = static_cast<View*>(g_object_get_data(source, kViewKey));
        if (view != nullptr && view->probes_sent == reinterpret_cast<std::uintptr_t>(number))
            view->probe_out.reset();
    }

    static void end_hung_process(View& view) {
        if (view.closing || view.web_view == nullptr || view.ended_for_hanging) return;
        view.ended_for_hanging = true;
        webkit_web_view_terminate_web_process(view.web_view);
    }

    static void stop_hang_timer(View& view) {
        if (view.hang_timer != 0) g_source_remove(std::exchange(view.hang_timer, 0));
    }

    // Nothing of the backend's may run for a view once its window is gone.
    static void detach(View& view) {
        stop_hang_timer(view);
        if (view.probe_timer != 0) g_source_remove(std::exchange(view.probe_timer, 0));
        if (view.web_view != nullptr) g_object_set_data(G_OBJECT(view.web_view), kViewKey, nullptr);
    }

    // Shows the error natively (the page cannot) and ends the loop with a failure once it is dismissed.
    void give_up(View& view) {
        failure_ = Error("the page of window `" + view.label + "` stopped working: its web process ended " +
                         std::to_string(view.deaths.size()) + " times within a minute");
        view.closing = true;
        gtk_widget_hide(view.window);
        auto* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                              "%s stopped working", view.title.c_str());
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog),
            "Its window could not be shown: the page inside it ended unexpectedly %zu times within a "
            "minute. The application closes now.",
            view.deaths.size());
        gtk_window_set_title(GTK_WINDOW(dialog), view.title.c_str());
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer) {
                             gtk_widget_destroy(GTK_WIDGET(self));
                             gtk_main_quit();
                         }),
                         nullptr);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    // The window manager's close always closes: a page that is gone or does not answer has no say, and its
    // process is ended rather than waited for.
    static gboolean on_delete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer data) {
        auto* view = static_cast<View*>(data);
        view->closing = true;
        if (view->web_view != nullptr &&
            webkit_web_view_get_is_web_process_responsive(view->web_view) == FALSE)
            webkit_web_view_terminate_web_process(view->web_view);
        return FALSE;
    }

    static gboolean on_scroll(GtkWidget* /*widget*/, GdkEventScroll* event, gpointer /*data*/) {
        return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
    }

    static gboolean on_key_press(GtkWidget* /*widget*/, GdkEventKey* event, gpointer /*data*/) {
        if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
        switch (event->keyval) {
            case GDK_KEY_plus:
            case GDK_KEY_equal:
            case GDK_KEY_minus:
            case GDK_KEY_0:
            case GDK_KEY_KP_Add:
            case GDK_KEY_KP_Subtract:
            case GDK_KEY_KP_0:
                return TRUE;
            default:
                return FALSE;
        }
    }

    static void on_zoom_changed(WebKitWebView* web_view, GParamSpec* /*property*/, gpointer /*data*/) {
        if (webkit_web_view_get_zoom_level(web_view) != 1.0) webkit_web_view_set_zoom_level(web_view, 1.0);
    }

    static void on_window_destroyed(GtkWidget* window, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        for (auto& view : self->views_) {
            if (view->window == window) {
                detach(*view);
                view->window = nullptr;
                view->web_view = nullptr;
            }
        }
        if (--self->open_windows_ == 0) gtk_main_quit();
    }

    std::unique_ptr<TaskQueue> tasks_ = std::make_unique<TaskQueue>();
    GObjectPtr<WebKitWebContext> context_;
    bool software_only_ = false;
    const AssetTable* assets_ = nullptr;
    std::vector<std::unique_ptr<View>> views_;
    int open_windows_ = 0;
    std::optional<Error> failure_;
};

}  // namespace

std::expected<std::unique_ptr<Backend>, Error> make_gtk_backend() {
    const bool software_only = software_rendering_only();
    // Without a render node the engine's DMA-BUF renderer can only hand frames over through shared memory,
    // yet it first probes Mesa's software GL, when the first web context is made: a fifth of the start-up on
    // such a machine. The engine's older path draws the same pages into shared memory with the CPU, and the
    // page comes up sooner with it too. The engine reads the switch once, from the environment, so it is set
    // before GTK and the engine start threads of their own; a value the user set is kept. Measured with
    // WebKitGTK 2.50.6: webkit_web_context_new_ephemeral took about 240 ms with the probe and 17 ms without
    // (bench/startup gives the whole start-up); it can go when the engine skips the probe where no render
    // node exists, which that bench shows as no difference with the switch unset.
    if (software_only) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);  // NOLINT(concurrency-mt-unsafe)
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return std::unexpected(Error("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
    }
    return std::make_unique<GtkBackend>(software_only);
}

}  // namespace framework::detail
