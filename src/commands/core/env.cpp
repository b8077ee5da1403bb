#include "commands/core/env.hpp"

#include "commands/core/build_config.hpp"

namespace vantorlix::commands {

std::expected<std::string, std::string> get_env(std::string_view key) {
    if (key == "GITHUB_OWNER") return std::string(build_config::github_owner());
    if (key == "GITHUB_REPO") return std::string(build_config::github_repo());
    return std::unexpected("ENV key '" + std::string(key) + "' not found");
}

}  // namespace vantorlix::commands
