/*
 * Checks that a string is an absolute URL with a scheme, then "//" and a host, without building a
 * parsed URL. check_url looks at the scheme first, then at the characters of the whole text. Next
 * it looks at the authority: the text between "//" and the first '/', '?' or '#', with any
 * userinfo dropped. Last it checks the host and port taken from the authority. It stops at the
 * first failure and returns that reason as text.
 */
#include "framework/url.hpp"

#include <charconv>

#include "platform/text/ascii.hpp"

namespace framework {

using vantorlix::platform::is_alpha;
using vantorlix::platform::is_digit;

std::expected<void, std::string> check_url(std::string_view text) {
    const std::size_t colon = text.find(':');
    // A scheme must start with a letter and end at the first ':'; text with no colon, or with a
    // leading colon, is treated as relative.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) {
        return std::unexpected("relative URL without a base");
    }
    for (const char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::unexpected("relative URL without a base");
        }
    }
    for (const char c : text) {
        // Rejects control characters, space and DEL anywhere in the text; bytes from 0x80 up pass,
        // since the cast to unsigned char keeps them above 0x20.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return std::unexpected("invalid character in URL");
        }
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return std::unexpected("expected \"//\" and a host after the scheme");
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host may hold only hex digits, ':' and '.'. Anything after ']' must start with a
    // colon: "[::1]:8080" gives the host "[::1]" and the port "8080".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected("invalid IPv6 address");
        }
        for (const char c : authority.substr(1, close - 1)) {
            if (!is_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.') {
                return std::unexpected("invalid IPv6 address");
            }
        }
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return std::unexpected("invalid IPv6 address");
        }
        port = after.empty() ? after : after.substr(1);
    } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (host.empty() || host == "[]") {
        return std::unexpected("empty host");
    }
    for (const char c : host) {
        if (std::string_view("<>^|\\\"`{}").find(c) != std::string_view::npos) {
            return std::unexpected("invalid domain character");
        }
    }
    // from_chars into an unsigned type takes no sign, and the range check rejects, for example,
    // "70000"; leading zeros such as "080" pass as 80.
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
            return std::unexpected("invalid port number");
        }
    }
    return {};
}

}  // namespace framework
