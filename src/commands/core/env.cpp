#include "commands/core/env.hpp"

#include "commands/core/build_config.hpp"

namespace vantorlix::commands {

EnvMap init_env() {
    return EnvMap{
        {"GITHUB_OWNER", std::string(build_config::github_owner())},
        {"GITHUB_REPO", std::string(build_config::github_repo())},
    };
}

const EnvMap& ENV() {  // NOLINT(readability-identifier-naming)
    // A function-local static is initialised exactly once, and concurrent first callers wait for it.
    static const EnvMap env = init_env();
    return env;
}

std::expected<std::string, std::string> get_env(std::string_view key) {
    const auto& env = ENV();
    auto found = env.find(key);
    if (found == env.end()) return std::unexpected("ENV key '" + std::string(key) + "' not found");
    return found->second;
}

}  // namespace vantorlix::commands
