#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gtk.impl.hpp"
#include "framework/backend/gtk/gtk_backend.hpp"

namespace framework::gtk {

GtkBackend::GtkBackend(bool software_only)
    : context_(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral())),
      scheme_(context_.get()),
      software_only_(software_only) {}

GtkBackend::~GtkBackend() {
    // Idle sources still waiting refer to the task queue; none may run after it is gone.
    while (g_idle_remove_by_data(tasks_.get()) != FALSE) {
    }
    for (auto& view : views_) {
        stop_watching(*view);
        if (view->window != nullptr) {
            g_signal_handlers_disconnect_by_data(view->window, this);
            gtk_widget_destroy(view->window);
        }
    }
}

void GtkBackend::dispatch(std::function<void()> task) {
    // The tasks travel through a queue of our own: its lock orders the hand-over between threads visibly
    // (GLib's internal locking does the same, but out of sight of race checkers). Each idle source runs
    // the oldest task; sources of one priority run in the order they were added.
    {
        std::lock_guard lock(tasks_->mutex);
        tasks_->queue.push_back(std::move(task));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_one_task, tasks_.get(), nullptr);
}

gboolean GtkBackend::run_one_task(gpointer data) {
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

std::expected<void, Error> GtkBackend::run() {
    if (open_windows_ > 0) gtk_main();
    if (failure_) return std::unexpected(*failure_);
    return {};
}

void GtkBackend::quit() {
    dispatch([] { gtk_main_quit(); });
}

}  // namespace framework::gtk

namespace framework::detail {

std::expected<std::unique_ptr<Backend>, Error> make_gtk_backend() {
    const bool software_only = gtk::choose_software_rendering();
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return std::unexpected(Error("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
    }
    return std::make_unique<gtk::GtkBackend>(software_only);
}

}  // namespace framework::detail
