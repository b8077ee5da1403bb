/*
 * Returns the launcher's build-time settings, each taken from a macro compiled in. When
 * VANTORLIX_SETTINGS_FROM_ENV is defined, api_base and probe_url first look up their test variable
 * in the environment and fall back to the macro.
 */
#include "commands/core/build_config.hpp"

#include <cstdlib>

namespace vantorlix::build_config {

namespace {
#ifdef VANTORLIX_SETTINGS_FROM_ENV
std::string from_env(const char* name, std::string_view fallback) {
    // Read-only use of the environment; the test build never changes it.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    // An unset variable and an empty one both fall back, so VANTORLIX_TEST_API_BASE="" still gives
    // the compiled-in base.
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}
#endif
}  // namespace

std::string_view github_owner() {
    return VANTORLIX_GITHUB_OWNER;
}
std::string_view github_repo() {
    return VANTORLIX_GITHUB_REPO;
}

std::string api_base() {
#ifdef VANTORLIX_SETTINGS_FROM_ENV
    return from_env("VANTORLIX_TEST_API_BASE", VANTORLIX_API_BASE);
#else
    return VANTORLIX_API_BASE;
#endif
}

std::string probe_url() {
#ifdef VANTORLIX_SETTINGS_FROM_ENV
    return from_env("VANTORLIX_TEST_PROBE_URL", VANTORLIX_PROBE_URL);
#else
    return VANTORLIX_PROBE_URL;
#endif
}

std::string_view user_agent() {
    return "vantorlix-launcher";
}

}  // namespace vantorlix::build_config
