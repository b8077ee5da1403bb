#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gtk.impl.hpp"

namespace framework::gtk {

namespace {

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

}  // namespace

bool choose_software_rendering() {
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
    return software_only;
}

// Where a GPU renders, the engine keeps its accelerated compositing; where only software GL exists, the
// pages are drawn without it (see software_rendering_only for the crash and when this can go).
void render_in_software(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace framework::gtk
