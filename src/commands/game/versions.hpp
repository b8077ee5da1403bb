#pragma once
// get_installed_version: the release tag recorded in the game folder's "version.txt".

#include <string>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"

namespace vantorlix::commands {

// The installed tag (trimmed of Unicode white space), null when there is no "version.txt", or the errors
// "Invalid release type" and "Unable to read installed version".
asio::awaitable<Result> get_installed_version(std::string dest_dir, std::string type_value);

}  // namespace vantorlix::commands
