/*
 * Builds each window's web view and carries page messages both ways. create_web_view makes a user
 * content manager that registers the protocol's message handler and injects the core's page script
 * into the top frame at document start. It then creates the view on the given context and connects
 * the navigation limits, load tracking, the watchdog and, when asked, the zoom hold. Each of these
 * gets the View as its callback data, so the View must outlive the web view's signals.
 * on_script_message forwards string messages to the core, and deliver sends items back to every
 * live view with a given label.
 */
#include <expected>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gobject_ptr.hpp"
#include "framework/backend/gtk/gtk.impl.hpp"
#include "framework/backend/gtk/gtk_compat.hpp"
#include "framework/core.hpp"
#include "framework/glib_handle.hpp"
#include "framework/protocol.hpp"

namespace framework::gtk {

namespace {

void on_script_message(WebKitUserContentManager* /*manager*/, compat::ScriptMessage message, gpointer data) {
    auto* view = static_cast<View*>(data);
    auto text = compat::message_text(message);
    // Non-string posts are dropped, and so is anything that arrives once the view's web_view has
    // been cleared.
    if (!text || view->web_view == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view->web_view);
    view->core->on_page_message(view->label, uri != nullptr ? uri : "", *text);
}

void on_load_changed(WebKitWebView* /*web_view*/, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Commit means the new document replaced the old one. Clearing page_gone lets deliver send
    // again, and the core is told the page restarted so it can resend state.
    if (event == WEBKIT_LOAD_COMMITTED) {
        view->page_gone = false;
        view->page_loaded = true;
        view->core->on_page_reset(view->label);
    }
}

}  // namespace

std::expected<WebKitWebView*, Error> create_web_view(View& view, WebKitWebContext* context,
                                                     const WindowSettings& settings, bool software_only) {
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    std::string signal = "script-message-received::" + std::string(protocol::kMessageHandler);
    // The signal is detailed by the handler name, so only messages posted to
    // protocol::kMessageHandler reach on_script_message.
    g_signal_connect(manager.get(), signal.c_str(), G_CALLBACK(&on_script_message), &view);
    if (webkit_user_content_manager_register_script_message_handler(
            manager.get(), std::string(protocol::kMessageHandler).c_str()) == FALSE) {
        // On this early return the manager's reference is dropped and view.web_view is still
        // unset.
        return std::unexpected(Error("cannot register the page message handler"));
    }
    auto script = glib::GHandle<WebKitUserScript, webkit_user_script_unref>(webkit_user_script_new(
        view.core->page_script(settings.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager.get(), script.get());

    // The web view is floating until the window takes it.
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", manager.get(), nullptr));
    // Stored before watch_page, which reads view.web_view to connect its signals and timers.
    view.web_view = web_view;
    // Developer tools stay off whatever the configuration asks: no inspector by keyboard or menu.
    auto* web_settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    if (software_only) render_in_software(web_settings);
    // Only navigations on the app origin are allowed, so every frame that posts a message serves
    // the application's own pages.
    keep_on_app_origin(web_view);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(&on_load_changed), &view);
    watch_page(view);
    if (!settings.zoom_hotkeys) hold_zoom(web_view);
    return web_view;
}

void GtkBackend::deliver(std::string_view label, std::string items) {
    // Every view with a matching label receives the items, not just the first.
    for (const auto& view : views_) {
        // A dead page's listeners are gone; nothing is sent until its successor has loaded.
        if (view->label == label && view->web_view != nullptr && !view->page_gone) {
            compat::evaluate_script(view->web_view, protocol::dispatch_script(items));
        }
    }
}

}  // namespace framework::gtk
