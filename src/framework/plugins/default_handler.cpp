#include "framework/plugins/default_handler.hpp"

#include <glib.h>

#include "framework/glib_handle.hpp"

namespace framework {

std::expected<void, std::string> open_with_system_handler(const std::string& target) {
    // A target that starts with "-" would be read as an option; both callers pass only URLs and absolute
    // paths, so this never refuses one of theirs.
    if (target.empty() || target.front() == '-') return std::unexpected("cannot open \"" + target + "\"");
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate child, so it never
    // becomes a zombie of ours and needs no child watch.
    const gboolean started = g_spawn_async(
        nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
        nullptr, nullptr, nullptr, &error);
    const glib::GHandle<GError, g_error_free> failure(error);
    if (started == FALSE) {
        const std::string text = failure != nullptr ? failure->message : "unknown error";
        return std::unexpected("cannot open \"" + target + "\": " + text);
    }
    return {};
}

}  // namespace framework
