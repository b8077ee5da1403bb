/*
 * Keeps a web view at zoom level 1. Ctrl+wheel and the Ctrl zoom keys are swallowed before the
 * view handles them, and any zoom change that still gets through is put back to 1.0.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gtk.impl.hpp"

namespace framework::gtk {

namespace {

gboolean on_scroll(GtkWidget* /*widget*/, GdkEventScroll* event, gpointer /*data*/) {
    // Returning TRUE stops the event, so only Ctrl+scroll is blocked and plain scrolling still
    // reaches the page.
    return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

gboolean on_key_press(GtkWidget* /*widget*/, GdkEventKey* event, gpointer /*data*/) {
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

void on_zoom_changed(WebKitWebView* web_view, GParamSpec* /*property*/, gpointer /*data*/) {
    // The reset fires notify::zoom-level again, but the level is then 1.0, so the check ends the
    // recursion.
    if (webkit_web_view_get_zoom_level(web_view) != 1.0) webkit_web_view_set_zoom_level(web_view, 1.0);
}

}  // namespace

void hold_zoom(WebKitWebView* web_view) {
    g_signal_connect(web_view, "scroll-event", G_CALLBACK(&on_scroll), nullptr);
    g_signal_connect(web_view, "key-press-event", G_CALLBACK(&on_key_press), nullptr);
    g_signal_connect(web_view, "notify::zoom-level", G_CALLBACK(&on_zoom_changed), nullptr);
}

}  // namespace framework::gtk
