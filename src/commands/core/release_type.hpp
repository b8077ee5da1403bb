#pragma once
// The kind of game build a command works on, and how its text argument is accepted.

#include <expected>
#include <string>
#include <string_view>

namespace vantorlix::commands {

enum class ReleaseType { Release };

inline constexpr std::string_view kInvalidReleaseType = "Invalid release type";

// Accepts the text when its Unicode lower-case form is exactly "release" or "r" (no trimming).
std::expected<ReleaseType, std::string> parse_release_type(std::string_view text);

// The folder word of a release type ("release").
std::string_view format_release_type(ReleaseType type);

}  // namespace vantorlix::commands
