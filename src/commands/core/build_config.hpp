#pragma once
// Values fixed when the launcher is built. The production executable has them compiled in; the test build
// (tests, tools, vantorlix-launcher-test) takes the API base and the probe address from the environment
// (VANTORLIX_TEST_API_BASE, VANTORLIX_TEST_PROBE_URL) so that each test points them at its own server.
// All functions are safe from any thread.

#include <string>
#include <string_view>

namespace vantorlix::build_config {

// The account that owns the game's release repository (GITHUB_OWNER).
std::string_view github_owner();
// The name of the game's release repository (GITHUB_REPO).
std::string_view github_repo();
// Scheme and host of the GitHub REST API, without a trailing "/".
std::string api_base();
// Address of the connectivity check (path "/generate_204").
std::string probe_url();
// The launcher's product token, sent as "User-Agent" on every request.
std::string_view user_agent();

}  // namespace vantorlix::build_config
