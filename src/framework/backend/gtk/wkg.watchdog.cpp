#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gtk.impl.hpp"
#include "framework/backend/gtk/gtk_compat.hpp"
#include "framework/core.hpp"

namespace framework::gtk {

namespace {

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

void stop_hang_timer(PageWatch& watch) {
    if (watch.hang_timer != 0) g_source_remove(std::exchange(watch.hang_timer, 0));
}

void end_hung_process(View& view) {
    if (view.closing || view.web_view == nullptr || view.watch.ended_for_hanging) return;
    view.watch.ended_for_hanging = true;
    webkit_web_view_terminate_web_process(view.web_view);
}

// The page's process died: its page is loaded again from the start, and it rebuilds its state from the
// native side (work that ran, such as a download, goes on meanwhile). A page that keeps dying ends the run
// with an error dialog rather than a window that restarts for ever.
void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* view = static_cast<View*>(data);
    auto& watch = view->watch;
    stop_hang_timer(watch);
    watch.probe_out.reset();
    view->page_loaded = false;
    const bool hung = std::exchange(watch.ended_for_hanging, false);
    if (view->closing) return;
    view->page_gone = true;
    view->core->on_page_reset(view->label);
    const std::string cause = hung ? "it did not answer for " + std::to_string(kHangToEnd.count()) + " s"
                                   : termination_reason(reason);

    const auto now = std::chrono::steady_clock::now();
    while (!watch.deaths.empty() && now - watch.deaths.front() > kDeathWindow)
        watch.deaths.pop_front();
    watch.deaths.push_back(now);
    if (watch.deaths.size() < kDeathsToGiveUp) {
        std::fprintf(stderr, "the web process of window `%s` ended (%s); loading its page again\n",
                     view->label.c_str(), cause.c_str());
        std::fflush(stderr);
        webkit_web_view_load_uri(web_view, view->page_url.c_str());
        return;
    }
    std::fprintf(stderr, "the web process of window `%s` ended (%s), %zu times within %lld s; giving up\n",
                 view->label.c_str(), cause.c_str(), watch.deaths.size(),
                 static_cast<long long>(kDeathWindow.count()));
    std::fflush(stderr);
    view->backend->give_up(*view);
}

gboolean on_unresponsive_too_long(gpointer data) {
    auto* view = static_cast<View*>(data);
    view->watch.hang_timer = 0;
    if (view->web_view != nullptr && webkit_web_view_get_is_web_process_responsive(view->web_view) == FALSE)
        end_hung_process(*view);
    return G_SOURCE_REMOVE;
}

// A web process that stops answering (stopped, or stuck in a script) would leave the window frozen for good:
// once it has not answered for kHangToEnd it is ended, and its end is taken as a death of the page. Two signs
// count. The engine reports the process unresponsive, but only after waiting on it for something: a key
// press, a wheel turn, a load; a click that follows pointer motion waits behind that motion and is never
// sent, so it makes the engine wait on nothing. The backend's own probe, a no-op script every few seconds,
// covers a page that is only pointed at or not touched at all.
void on_responsiveness(WebKitWebView* web_view, GParamSpec* /*property*/, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (webkit_web_view_get_is_web_process_responsive(web_view) != FALSE || view->closing) {
        stop_hang_timer(view->watch);
        return;
    }
    if (view->watch.hang_timer != 0) return;
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kHangToEnd);
    view->watch.hang_timer =
        g_timeout_add(static_cast<guint>(bound.count()), &on_unresponsive_too_long, view);
}

// The engine keeps the web view alive until the answer arrives, even once its window is gone.
void on_probe_answered(GObject* source, GAsyncResult* result, gpointer number) {
    compat::finish_script(WEBKIT_WEB_VIEW(source), result);
    auto* view = static_cast<View*>(g_object_get_data(source, kViewKey));
    if (view != nullptr && view->watch.probes_sent == reinterpret_cast<std::uintptr_t>(number))
        view->watch.probe_out.reset();
}

gboolean on_probe_due(gpointer data) {
    auto* view = static_cast<View*>(data);
    if (view->web_view == nullptr || view->closing || !view->page_loaded) return G_SOURCE_CONTINUE;
    const auto now = std::chrono::steady_clock::now();
    if (view->watch.probe_out) {
        if (now - *view->watch.probe_out >= kHangToEnd) end_hung_process(*view);
        return G_SOURCE_CONTINUE;
    }
    view->watch.probe_out = now;
    // The probe's number travels as the callback's data, GLib's way of carrying a number.
    compat::evaluate_script(
        view->web_view, "0", &on_probe_answered,
        reinterpret_cast<gpointer>(++view->watch.probes_sent));  // NOLINT(performance-no-int-to-ptr)
    return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_page(View& view) {
    g_signal_connect(view.web_view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), &view);
    g_signal_connect(view.web_view, "notify::is-web-process-responsive", G_CALLBACK(&on_responsiveness),
                     &view);
    g_object_set_data(G_OBJECT(view.web_view), kViewKey, &view);
    view.watch.probe_timer = g_timeout_add_seconds(kProbeEverySeconds, &on_probe_due, &view);
}

// Nothing of the watchdog's may run for a view once its window is gone.
void stop_watching(View& view) {
    stop_hang_timer(view.watch);
    if (view.watch.probe_timer != 0) g_source_remove(std::exchange(view.watch.probe_timer, 0));
    if (view.web_view != nullptr) g_object_set_data(G_OBJECT(view.web_view), kViewKey, nullptr);
}

}  // namespace framework::gtk
