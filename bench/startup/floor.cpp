// The floor of this stack's start-up: a GTK window with a WebKitGTK view that loads one small page from a
// custom URI scheme, whose script posts one message as soon as it runs. Prints the milliseconds from the
// start of the process to that message and exits; nothing here is the launcher's.
//
// The start is VANTORLIX_BENCH_T0 (CLOCK_MONOTONIC nanoseconds, taken by the runner just before it starts
// this program), so that fork and exec count the same for every program measured. Without it, the start
// time the kernel records for the process is used instead, at its coarser grain.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// The page and the signal detail below spell these out too.
constexpr const char* kScheme = "bench";
constexpr const char* kHandler = "bench";
constexpr guint kGiveUpSeconds = 60;

// A few KB like a built single-page app's index.html; the script comes first so that it runs at once.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<script>window.webkit.messageHandlers.bench.postMessage("ready");</script>
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>start-up floor</title>
<style>
  :root { --bg: #1b1d23; --fg: #e8e6e3; --accent: #4f8cc9; --muted: #8a8f98; }
  * { box-sizing: border-box; margin: 0; padding: 0; }
  html, body { width: 100%; height: 100%; overflow: hidden; background: var(--bg); color: var(--fg);
    font-family: sans-serif; user-select: none; }
  .title-bar { height: 32px; display: flex; align-items: center; justify-content: space-between;
    padding: 0 12px; background: #14161a; }
  .title-bar .buttons { display: flex; gap: 8px; }
  .title-bar .buttons span { width: 28px; height: 20px; border-radius: 4px; background: #2a2d34; }
  .layout { display: flex; height: calc(100% - 32px); }
  .side-bar { width: 72px; background: #16181d; display: flex; flex-direction: column; align-items: center;
    gap: 16px; padding-top: 16px; }
  .side-bar .item { width: 40px; height: 40px; border-radius: 10px; background: #23262d; }
  .page { flex: 1; padding: 32px; display: flex; flex-direction: column; justify-content: flex-end; }
  .page h1 { font-size: 40px; letter-spacing: 1px; }
  .page p { color: var(--muted); margin: 8px 0 24px; max-width: 480px; line-height: 1.4; }
  .page .action { align-self: flex-start; padding: 12px 36px; border-radius: 8px; background: var(--accent);
    color: white; font-weight: bold; }
  .progress { height: 6px; margin-top: 16px; background: #23262d; border-radius: 3px; overflow: hidden; }
  .progress div { width: 40%; height: 100%; background: var(--accent); }
</style>
</head>
<body>
<div class="title-bar"><span>start-up floor</span><div class="buttons"><span></span><span></span></div></div>
<div class="layout">
  <nav class="side-bar">
    <div class="item"></div><div class="item"></div><div class="item"></div><div class="item"></div>
  </nav>
  <main class="page">
    <h1>Floor</h1>
    <p>One window, one web view, one page from a custom scheme and one message back: the least any
       application on this stack does before its page can talk to it.</p>
    <div class="action">Start</div>
    <div class="progress"><div></div></div>
  </main>
</div>
</body>
</html>
)html";

std::int64_t monotonic_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Elapsed time since the process started, by the kernel's record (clock ticks since boot, field 22 of
// /proc/self/stat; the command name in field 2 may hold blanks, so count from its closing parenthesis).
std::optional<std::int64_t> since_process_start_ns() {
    std::ifstream in("/proc/self/stat");
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string stat = buf.str();
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            const auto ticks = parse_int(field);
            const long hz = sysconf(_SC_CLK_TCK);
            if (!ticks || hz <= 0) return std::nullopt;
            return monotonic_ns(CLOCK_BOOTTIME) - *ticks * (1'000'000'000 / hz);
        }
    }
    return std::nullopt;
}

struct Run {
    std::optional<std::int64_t> t0;  // CLOCK_MONOTONIC at exec, when the runner gave it
    int status = 1;
};

void serve_page(WebKitURISchemeRequest* request, gpointer /*data*/) {
    GInputStream* body =
        g_memory_input_stream_new_from_data(kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
    webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(kPage.size()), "text/html");
    g_object_unref(body);
}

void on_message(WebKitUserContentManager* /*manager*/, gpointer /*value*/, gpointer data) {
    auto* run = static_cast<Run*>(data);
    if (run->status == 0) return;
    const auto elapsed =
        run->t0 ? std::optional{monotonic_ns(CLOCK_MONOTONIC) - *run->t0} : since_process_start_ns();
    if (!elapsed) {
        std::fprintf(stderr, "startup-floor: cannot tell when the process started\n");
        gtk_main_quit();
        return;
    }
    std::printf("%.3f\n", static_cast<double>(*elapsed) / 1e6);
    std::fflush(stdout);
    run->status = 0;
    gtk_main_quit();
}

void on_web_process_gone(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason /*reason*/, gpointer) {
    std::fprintf(stderr, "startup-floor: the web process ended before the page spoke\n");
    gtk_main_quit();
}

gboolean give_up(gpointer /*data*/) {
    std::fprintf(stderr, "startup-floor: no message from the page within %u s\n", kGiveUpSeconds);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    // Read before any other thread exists.
    if (const char* t0 = std::getenv("VANTORLIX_BENCH_T0")) {  // NOLINT(concurrency-mt-unsafe)
        run.t0 = parse_int(t0);
        if (!run.t0) {
            std::fprintf(stderr, "startup-floor: VANTORLIX_BENCH_T0 is not a whole number of nanoseconds\n");
            return 2;
        }
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_page, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), &run);
    webkit_user_content_manager_register_script_message_handler(content, kHandler);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "start-up floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);  // the view holds its own reference
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");

    g_timeout_add_seconds(kGiveUpSeconds, give_up, nullptr);
    gtk_main();
    return run.status;
}
