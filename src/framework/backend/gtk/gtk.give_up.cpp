/*
 * Ends a run whose page keeps dying. It records the failure that GtkBackend::run() returns after
 * the loop stops, hides the broken window, and shows a modal error dialog that gives the death
 * count. Any response to the dialog destroys it and quits the GTK loop.
 */
#include <string>

#include <gtk/gtk.h>

#include "framework/backend/gtk/gtk.impl.hpp"

namespace framework::gtk {

void GtkBackend::give_up(View& view) {
    failure_ = Error("the page of window `" + view.label + "` stopped working: its web process ended " +
                     std::to_string(view.watch.deaths.size()) + " times within a minute");
    view.closing = true;
    // The window is hidden rather than destroyed; the dialog has no parent, so it stays visible on
    // its own.
    gtk_widget_hide(view.window);
    auto* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                          "%s stopped working", view.title.c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "Its window could not be shown: the page inside it ended unexpectedly %zu times within a "
        "minute. The application closes now.",
        view.watch.deaths.size());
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

}  // namespace framework::gtk
