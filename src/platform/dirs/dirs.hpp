#pragma once
// The per-user base folders of the XDG base-directory convention, read afresh from the environment on every
// call (so a test can point them elsewhere). Safe from any thread as long as nobody changes the environment
// at the same time.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorlix::platform::dirs {

// The user's home folder: $HOME, else the password database's entry.
std::expected<std::filesystem::path, std::string> home();
// $XDG_DATA_HOME, else ~/.local/share.
std::expected<std::filesystem::path, std::string> data_home();
// $XDG_CONFIG_HOME, else ~/.config.
std::expected<std::filesystem::path, std::string> config_home();
// $XDG_CACHE_HOME, else ~/.cache.
std::expected<std::filesystem::path, std::string> cache_home();
// $XDG_STATE_HOME, else ~/.local/state.
std::expected<std::filesystem::path, std::string> state_home();
// $XDG_RUNTIME_DIR; there is no fallback.
std::expected<std::filesystem::path, std::string> runtime_dir();

// The application's data folder: data_home() followed by the identifier (one path component).
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

}  // namespace vantorlix::platform::dirs
