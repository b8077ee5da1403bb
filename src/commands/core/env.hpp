#pragma once
// The build-settings map: the two settings compiled into the launcher that name the game's release
// repository. Built once, on first use, and read-only afterwards; every function is safe from any thread.

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vantorlix::commands {

using EnvMap = std::map<std::string, std::string, std::less<>>;

// The map's entries: GITHUB_OWNER and GITHUB_REPO.
EnvMap init_env();

// The map of the process, built by init_env on the first call; a racing first call waits for it.
const EnvMap& ENV();  // NOLINT(readability-identifier-naming): the map's own name

// A copy of the value of exactly this key, or "ENV key '{key}' not found".
std::expected<std::string, std::string> get_env(std::string_view key);

}  // namespace vantorlix::commands
