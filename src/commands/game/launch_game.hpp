#pragma once
// Starting the installed game.

#include <string_view>

#include "commands/core/command.hpp"

namespace vantorlix::commands {

// Starts the game's executable in the game folder under `dest_dir` and answers null as soon as its process
// exists, without waiting for it. Errors: "Invalid release type" (nothing started), or "Failed to launch the
// game: " with the system's description of why the process could not be created.
Result launch_game(std::string_view dest_dir, std::string_view type_value);

}  // namespace vantorlix::commands
