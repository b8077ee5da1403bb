// A plain GTK window for checking the window-test harness itself: no web view, nothing of the launcher.
//
//   e2e-probe-window TITLE WIDTH HEIGHT COLOUR CLICKED_COLOUR
//
// Opens an undecorated window of that size filled with COLOUR (#rrggbb). Each button press prints
// "click X Y" (window-relative) on standard output and repaints the window with CLICKED_COLOUR, so a test
// can see the click both in the output and on screen.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Probe {
    GdkRGBA colour{};
    GdkRGBA clicked{};
    bool was_clicked = false;
};

gboolean on_draw(GtkWidget* /*widget*/, cairo_t* cr, gpointer data) {
    const auto* probe = static_cast<const Probe*>(data);
    gdk_cairo_set_source_rgba(cr, probe->was_clicked ? &probe->clicked : &probe->colour);
    cairo_paint(cr);
    return TRUE;
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    std::printf("click %d %d\n", static_cast<int>(event->x), static_cast<int>(event->y));
    std::fflush(stdout);
    probe->was_clicked = true;
    gtk_widget_queue_draw(widget);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Probe probe;
    if (argc != 6 || !gdk_rgba_parse(&probe.colour, argv[4]) || !gdk_rgba_parse(&probe.clicked, argv[5])) {
        std::fprintf(stderr, "usage: %s TITLE WIDTH HEIGHT COLOUR CLICKED_COLOUR\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), &probe);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), &probe);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
