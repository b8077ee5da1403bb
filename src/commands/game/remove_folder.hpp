#pragma once
// remove_folder_type: deletes the game folder with everything in it.

#include <string>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"

namespace vantorlix::commands {

// Null when the folder is gone (or was never there); the error "Invalid release type", or the JSON value
// false when the deletion fails. Symbolic links inside are removed as links; what they point to stays.
asio::awaitable<Result> remove_folder_type(std::string dest_dir, std::string type_value);

}  // namespace vantorlix::commands
