/*
 * Builds and drives top-level GTK windows that each hold one web view. create_window hands the
 * context's assets to scheme_, sets the default icon, fills a View with label, title and page URL,
 * makes the web view, wraps it in a configured window, connects the close and destroy handlers,
 * loads the page, and stores the View in views_ while counting open windows. window_action finds a
 * live window by label and applies one action to it. On destroy, on_window_destroyed clears that
 * View's pointers and ends gtk_main once the last window has gone.
 */
#include <cstddef>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gobject_ptr.hpp"
#include "framework/backend/gtk/gtk.impl.hpp"
#include "framework/glib_handle.hpp"
#include "framework/protocol.hpp"

namespace framework::gtk {

namespace {

using detail::WindowAction;

// The colour as GTK's style sheets write it.
std::string css_color(const Color& color) {
    // 32 bytes hold the longest result, "rgba(255,255,255,1.0000)" at 24 characters; alpha 128
    // prints as 0.5020.
    char text[32];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.4f)", unsigned{color.red}, unsigned{color.green},
                  unsigned{color.blue}, color.alpha / 255.0);
    return text;
}

// What shows before the page draws its first frame: the window's own background, then the web view's empty
// page, both in the page's ground colour rather than the theme's grey and the engine's white.
void paint_ground(GtkWidget* window, WebKitWebView* web_view, const Color& color) {
    // GdkRGBA channels run from 0 to 1, so each byte is divided by 255: red 51 becomes 0.2.
    const GdkRGBA rgba{.red = color.red / 255.0,
                       .green = color.green / 255.0,
                       .blue = color.blue / 255.0,
                       .alpha = color.alpha / 255.0};
    webkit_web_view_set_background_color(web_view, &rgba);
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    const std::string rule = "window { background-color: " + css_color(color) + "; }";
    // A rule GTK rejects leaves the window on its theme background; the web view's colour is
    // already set.
    if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr) == FALSE) return;
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// GTK uses the default icon for every window that sets none of its own.
void set_default_icon(const Image& icon) {
    // Only a buffer of exactly four bytes per pixel is taken: 16 by 16 needs 1024 bytes. An empty
    // or mis-sized image leaves the default icon as it was.
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        return;
    }
    auto bytes = glib::GHandle<GBytes, g_bytes_unref>(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    // Rows are packed, so the stride is width times four; 8 bits per sample, with alpha.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gtk_window_set_default_icon(pixbuf.get());
}

// The page asks from its mouse-down handler, after GTK has seen the press: the move starts from where the
// pointer is now, with the primary button that is still held.
std::expected<void, Error> start_dragging(GtkWindow* window) {
    // Any link can be missing, such as a window not yet realized with no GdkWindow, so the chain
    // stops at the first null and reports an error instead of dragging.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = surface != nullptr ? gdk_window_get_display(surface) : nullptr;
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(Error("no pointer to drag the window with"));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Outside an event handler the current event time is 0, and GDK_CURRENT_TIME stands in for
    // now.
    guint32 time = gtk_get_current_event_time();
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, time != 0 ? time : GDK_CURRENT_TIME);
    return {};
}

// The window manager's close always closes: a page that is gone or does not answer has no say, and its
// process is ended rather than waited for.
gboolean on_delete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer data) {
    // data is the View given at connect time; its closing flag makes a later Present refuse.
    auto* view = static_cast<View*>(data);
    view->closing = true;
    // A responsive page is left to unload normally; only an unresponsive process is ended, so the
    // close is not held up by it.
    if (view->web_view != nullptr && webkit_web_view_get_is_web_process_responsive(view->web_view) == FALSE)
        webkit_web_view_terminate_web_process(view->web_view);
    // FALSE lets GTK go on to destroy the window, which fires "destroy" and so
    // on_window_destroyed.
    return FALSE;
}

}  // namespace

std::expected<void, Error> GtkBackend::create_window(detail::Core& core, const WindowSettings& settings,
                                                     const ApplicationContext& context) {
    scheme_.serve(context.assets);
    set_default_icon(context.default_window_icon);

    auto view = std::make_unique<View>();
    view->backend = this;
    view->core = &core;
    view->label = settings.label;
    view->title = settings.title;
    view->page_url = protocol::page_url(settings.url);

    // On failure no GTK window exists yet and the unique_ptr frees the View, so nothing is left
    // behind.
    auto made = create_web_view(*view, context_.get(), settings, software_only_);
    if (!made) return std::unexpected(made.error());
    WebKitWebView* web_view = *made;

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable ? TRUE : FALSE);
    const int width = static_cast<int>(settings.width);
    const int height = static_cast<int>(settings.height);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // With resizing off, the size request keeps the web view, and so the window's content, at the
    // requested width and height.
    if (!settings.resizable) gtk_widget_set_size_request(GTK_WIDGET(web_view), width, height);
    // Centring wins over coordinates; a position is applied only when both x and y are given.
    if (settings.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    } else if (settings.x && settings.y) {
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(*settings.x), static_cast<int>(*settings.y));
    }
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), settings.always_on_top ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    if (settings.background_color) paint_ground(window, web_view, *settings.background_color);
    // The raw View pointer stays valid: views_ takes the unique_ptr below, and moving it does not
    // move the View.
    g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), view.get());
    g_signal_connect(window, "destroy", G_CALLBACK(&on_window_destroyed), this);

    // The page starts loading before the window is shown, whether or not it is shown at all.
    webkit_web_view_load_uri(web_view, view->page_url.c_str());
    if (settings.visible) {
        gtk_widget_show_all(window);
        if (settings.focus) gtk_window_present(GTK_WINDOW(window));
    }
    // Each window counted here is uncounted once, in on_window_destroyed.
    ++open_windows_;
    views_.push_back(std::move(view));
    return {};
}

std::expected<void, Error> GtkBackend::window_action(std::string_view label, const WindowAction& action) {
    View* view = nullptr;
    // The scan runs through every view, so with repeated labels the last live one wins; views
    // whose window was destroyed are skipped.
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
            // CENTER_ALWAYS moves the window to the centre; resetting to NONE at once keeps later
            // resizes from centring it again.
            gtk_window_set_position(window, GTK_WIN_POS_CENTER_ALWAYS);
            gtk_window_set_position(window, GTK_WIN_POS_NONE);
            break;
        case K::StartDragging:
            // The drag's own result is returned, an error when no pointer is found.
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
            // For SetSize, x and y carry the width and height.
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

// data is the backend given when "destroy" was connected in create_window.
void GtkBackend::on_window_destroyed(GtkWidget* window, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    for (auto& view : self->views_) {
        if (view->window == window) {
            // Watching stops before the pointers are cleared, while the View still names its
            // window and web view.
            stop_watching(*view);
            view->window = nullptr;
            view->web_view = nullptr;
        }
    }
    // When the count reaches zero, the last window has gone and gtk_main returns.
    if (--self->open_windows_ == 0) gtk_main_quit();
}

}  // namespace framework::gtk
