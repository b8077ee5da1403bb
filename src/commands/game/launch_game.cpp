/*
 * Resolves the release type and destination folder to the game's executable and folder, refuses an
 * executable path holding a NUL, and starts the program detached in its own folder, answering null
 * once the process exists.
 */
#include "commands/game/launch_game.hpp"

#include <cerrno>

#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/spawn.hpp"

namespace vantorlix::commands {

Result launch_game(std::string_view dest_dir, std::string_view type_value) {
    const auto type = parse_release_type(type_value);
    if (!type) return std::unexpected(Json(type.error()));

    const std::string executable = game_executable(dest_dir, *type);
    const std::string working_dir = game_dir(dest_dir, *type);
    // Cut at a NUL, the path would name another program than the game's.
    if (platform::holds_nul(executable))
        return std::unexpected(Json("Failed to launch the game: " + platform::os_error_text(EINVAL)));
    // The spawn failure is an error number of the same kind as EINVAL above, turned into the
    // system's text. Nothing waits on the child or keeps hold of it.
    if (auto started = platform::process::spawn_detached(executable, working_dir); !started)
        return std::unexpected(
            Json("Failed to launch the game: " + platform::os_error_text(started.error())));
    return Json(nullptr);
}

}  // namespace vantorlix::commands
