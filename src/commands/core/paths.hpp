#pragma once
// The game folder and its files under a base folder (the application-data folder that the interface passes).

#include <string>
#include <string_view>

#include "commands/core/release_type.hpp"

namespace vantorlix::commands {

// The platform's path join: one "/" between path and segment, none when the path is empty or already ends
// with "/". Segments are always relative.
std::string join_path(std::string_view path, std::string_view segment);

// base / "game" / folder word
std::string game_dir(std::string_view base, ReleaseType type);
// game folder / "version.txt", ".gameopts", "Vantorlix.exe"
std::string version_file(std::string_view base, ReleaseType type);
std::string gameopts_file(std::string_view base, ReleaseType type);
std::string game_executable(std::string_view base, ReleaseType type);

// The installed-version file as the download names it, by formatting "{}/game/{}/version.txt"; for an empty
// base, "game/{}/version.txt", the joined path's file.
std::string formatted_version_file(std::string_view base, ReleaseType type);

}  // namespace vantorlix::commands
