#pragma once
// The build-settings map: the compiled-in pairs GITHUB_OWNER and GITHUB_REPO. Safe from any thread.

#include <expected>
#include <string>
#include <string_view>

namespace vantorlix::commands {

// The value of a build setting, or "ENV key '{key}' not found".
std::expected<std::string, std::string> get_env(std::string_view key);

}  // namespace vantorlix::commands
