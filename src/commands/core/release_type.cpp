#include "commands/core/release_type.hpp"

#include "platform/text/ascii.hpp"

namespace vantorlix::commands {

std::expected<ReleaseType, std::string> parse_release_type(std::string_view text) {
    // Only ASCII letters can lower-case into the two accepted words: every non-ASCII code point either stays
    // non-ASCII or, like U+212A KELVIN SIGN -> "k" and U+0130 -> "i\u0307", maps to letters that appear in
    // neither word. So comparing ASCII case-insensitively and refusing any other byte is the Unicode rule.
    if (platform::equals_ignoring_case(text, "release") || platform::equals_ignoring_case(text, "r"))
        return ReleaseType::Release;
    return std::unexpected(std::string(kInvalidReleaseType));
}

std::string_view format_release_type(ReleaseType type) {
    switch (type) {
        case ReleaseType::Release:
            return "release";
    }
    return "release";
}

}  // namespace vantorlix::commands
