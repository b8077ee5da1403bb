// The real window under a private X server: the launcher's window as the configuration describes it, and the
// page <-> native protocol inside a real web view. Skipped when no X server can be started.

#include <gtk/gtk.h>

#include <brotli/encode.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/gtk.hpp"
#include "integration/process.hpp"
#include "support/temp_dir.hpp"

// Under the leak checker: font, bus and script-engine libraries keep process-lifetime caches that they never
// free; only those libraries are excused, never this project's code.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

// Under the race detector: the web engine and GLib hand memory between their own threads with atomics the
// detector cannot see in uninstrumented libraries. Calls those libraries make themselves (and races inside
// the web engine) are excused; this project's own accesses are still checked.
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "called_from_lib:libjavascriptcoregtk-4.1.so.0\ncalled_from_lib:libwebkit2gtk-4.1.so.0\n"
           "called_from_lib:libglib-2.0.so.0\ncalled_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\ncalled_from_lib:libfontconfig.so.1\nmutex:libgdk-3.so.0\n"
           "race:libjavascriptcoregtk-4.1.so.0\nrace:libwebkit2gtk-4.1.so.0\n";
}

namespace {

using nlohmann::json;
using vantorlix::testing::Child;
using vantorlix::testing::run_process;
using vantorlix::testing::Xvfb;

// Runs an X client tool and gives its standard output.
std::string x_tool(const std::string& display, std::vector<std::string> argv) {
    return run_process(argv, {{"DISPLAY", display}}).out;
}

std::string find_tool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

int number_after(const std::string& text, const std::string& label) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(label + R"(\s*(-?\d+))"))) return -1;
    return std::stoi(match[1]);
}

TEST(Window, OpensCentredAt900By600WithoutAFrameAndCannotBeResized) {
    Xvfb x("1280x1024x24");
    if (x.display().empty()) GTEST_SKIP() << "no X server could be started";
    const auto xdotool = find_tool("xdotool"), xwininfo = find_tool("xwininfo"), xprop = find_tool("xprop");
    if (xdotool.empty() || xwininfo.empty() || xprop.empty())
        GTEST_SKIP() << "xdotool and x11-utils are needed";

    // A data folder of its own: the user's usual one may be held by a launcher of theirs or of another test.
    const vantorlix::testing::TempDir data("window-data");
    Child launcher({(vantorlix::testing::binary_dir() / "vantorlix-launcher-test").string()},
                   // Under the race detector the child has none of this file's library excuses; its own
                   // window code is checked by the in-process test below.
                   {{"DISPLAY", x.display()},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"TSAN_OPTIONS", "report_bugs=0"},
                    {"XDG_DATA_HOME", data.path().string()}});
    std::string id;
    for (int tries = 0; tries < 400 && id.empty() && !launcher.ended(); ++tries) {
        id = x_tool(x.display(), {xdotool, "search", "--name", "^Vantorlix launcher$"});
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty()) << "the window did not appear";

    // The window is mapped a moment after it is named; wait for that too.
    std::string info;
    for (int tries = 0; tries < 200; ++tries) {
        info = x_tool(x.display(), {xwininfo, "-id", id});
        if (info.find("IsViewable") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(info.find("IsViewable"), std::string::npos) << info;
    EXPECT_EQ(number_after(info, "Width:"), 900) << info;
    EXPECT_EQ(number_after(info, "Height:"), 600) << info;
    EXPECT_EQ(number_after(info, "Absolute upper-left X:"), (1280 - 900) / 2) << info;
    EXPECT_EQ(number_after(info, "Absolute upper-left Y:"), (1024 - 600) / 2) << info;

    auto props =
        x_tool(x.display(), {xprop, "-id", id, "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS", "_NET_WM_NAME"});
    // Motif hints: flags "decorations" (2), then no decorations at all.
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0"), std::string::npos) << props;
    EXPECT_NE(props.find("minimum size: 900 by 600"), std::string::npos) << props;
    EXPECT_NE(props.find("maximum size: 900 by 600"), std::string::npos) << props;
    EXPECT_NE(props.find("\"Vantorlix launcher\""), std::string::npos) << props;
    EXPECT_FALSE(launcher.ended()) << "the launcher ended with code " << launcher.exit_code();
}

std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// The page checks the global, then drives each kind of exchange and reports what it saw to "report".
constexpr std::string_view kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const v = window.__VANTORLIX__;
  const report = { frozen: Object.isFrozen(v), separator: v.pathSeparator, label: v.windowLabel };
  try { window.__VANTORLIX__ = null; } catch (e) {}
  report.kept = window.__VANTORLIX__ === v;
  try {
    report.echo = await v.invoke("echo", { name: "Ana" });
    try { await v.invoke("nope", {}); } catch (e) { report.rejected = e; }
    const seen = [];
    const handler = v.callback((m) => seen.push(m.payload));
    const others = [];
    const other = v.callback((m) => others.push(m.payload));
    await v.invoke("plugin:event|listen", { event: "other", handler: other });
    const id = await v.invoke("plugin:event|listen", { event: "tick", handler });
    report.burst = await v.invoke("burst", {});
    report.ticks = seen.length;
    report.ordered = seen.every((x, i) => x === i);
    await v.invoke("plugin:event|unlisten", { event: "tick", eventId: id });
    await v.invoke("burst", {});
    report.afterUnlisten = seen.length;
    report.others = others;
    report.bytes = await v.invoke("bytes", new Uint8Array([0, 1, 2, 255]));
    // Zoom by keyboard and wheel stays off: the layout width is unchanged after the test presses them.
    report.widthBefore = window.innerWidth;
    await new Promise((resolve) => {
      const done = v.callback(resolve);
      v.invoke("plugin:event|listen", { event: "inputs-done", handler: done }).then(() => v.invoke("press-zoom", {}));
    });
    report.widthAfter = window.innerWidth;
  } catch (e) { report.failure = String(e); }
  v.invoke("report", report);
})();
</script></body></html>)HTML";

TEST(Window, PagesTalkToTheNativeSideThroughTheFrozenGlobal) {
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no X server could be started";
    setenv("DISPLAY", x.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    static const auto page = brotli(kPage);
    static const framework::AssetEntry entries[] = {{"/index.html", page, kPage.size()}};
    framework::ApplicationContext context;
    context.assets = framework::AssetTable(entries, {});
    framework::WindowSettings main;
    static const std::vector<std::uint8_t> icon_pixels(32 * 32 * 4, 0x80);
    context.default_window_icon = framework::Image{32, 32, icon_pixels};
    main.title = "protocol test";
    main.width = 900;
    main.resizable = false;
    context.config.windows.push_back(main);
    for (const char* command : {"plugin:event|listen", "plugin:event|unlisten"}) {
        context.access.grants.push_back(
            {{"command", command}, {"windows", {"main"}}, {"webviews", json::array()}, {"local", true}});
    }

    json report;
    auto builder = framework::gtk_builder();
    std::mutex icon_mutex;
    std::string icon_property;
    builder.invoke_handler([&report, &x, &icon_mutex, &icon_property](framework::Invoke& invoke) {
        const auto& name = invoke.name();
        if (name == "echo") {
            std::move(invoke).resolve(framework::read_string(invoke, "name").value_or("?"));
        } else if (name == "burst") {
            for (int i = 0; i < 1000; ++i)
                (void)invoke.window().emit("tick", i);
            (void)invoke.window().emit("other", -1);
            std::move(invoke).resolve("burst done");
        } else if (name == "bytes") {
            const auto* bytes = std::get_if<framework::Bytes>(&invoke.args());
            std::move(invoke).resolve(bytes != nullptr ? json(*bytes) : json());
        } else if (name == "press-zoom") {
            // Real input through the X server, from a thread of its own so the loop keeps running.
            std::thread([app = invoke.window().app(), display = x.display(), &icon_mutex, &icon_property] {
                const auto xdotool = find_tool("xdotool");
                auto id = x_tool(display, {xdotool, "search", "--name", "^protocol test$"});
                id = id.substr(0, id.find('\n'));
                x_tool(display, {xdotool, "mousemove", "--window", id, "450", "300", "keydown", "ctrl", "key",
                                 "plus", "key", "equal", "click", "4", "click", "4", "keyup", "ctrl"});
                auto icon = x_tool(display, {find_tool("xprop"), "-id", id, "_NET_WM_ICON"});
                {
                    std::lock_guard lock(icon_mutex);
                    icon_property = icon;
                }
                (void)app.emit("inputs-done", nullptr);
            }).detach();
            std::move(invoke).resolve(nullptr);
        } else if (name == "report") {
            report = std::get<json>(invoke.args());
            std::move(invoke).resolve(nullptr);
            gtk_main_quit();
        } else {
            return false;
        }
        return true;
    });
    auto app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app) << app.error().message;
    guint guard = g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    ASSERT_TRUE(app->run());
    g_source_remove(guard);

    ASSERT_FALSE(report.is_null()) << "the page never reported";
    EXPECT_FALSE(report.contains("failure")) << report;
    EXPECT_EQ(report["frozen"], true);
    EXPECT_EQ(report["kept"], true);
    EXPECT_EQ(report["separator"], "/");
    EXPECT_EQ(report["label"], "main");
    EXPECT_EQ(report["echo"], "Ana");
    EXPECT_EQ(report["rejected"], "Command nope not found");
    EXPECT_EQ(report["burst"], "burst done");
    // Every event of the burst arrived before its command's answer, in order, and only to its listener.
    EXPECT_EQ(report["ticks"], 1000);
    EXPECT_EQ(report["ordered"], true);
    EXPECT_EQ(report["afterUnlisten"], 1000);
    EXPECT_EQ(report["others"], json::array({-1, -1}));
    EXPECT_EQ(report["bytes"], json::array({0, 1, 2, 255}));
    EXPECT_EQ(report["widthBefore"], 900);
    EXPECT_EQ(report["widthAfter"], 900);
    std::lock_guard lock(icon_mutex);
    EXPECT_NE(icon_property.find("Icon (32 x 32)"), std::string::npos) << icon_property.substr(0, 200);
}

}  // namespace
