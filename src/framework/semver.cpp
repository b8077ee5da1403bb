/*
 * Checks that a string is a semantic version and splits it into three numbers, a pre-release part
 * and build metadata. parse_semver cuts the text from the right. Everything after the first '+' is
 * build metadata. Of what is left, everything after the first '-' is the pre-release part. The
 * rest must be exactly three dot-separated numbers. Each stage stops at its first problem and
 * returns it as text, so a caller sees only one reason even when the text has several.
 */
#include "framework/semver.hpp"

#include <charconv>

#include "platform/text/ascii.hpp"

namespace framework {

namespace {

using vantorlix::platform::is_alpha;
using vantorlix::platform::is_digit;

// Rejects empty parts, non-digits and leading zeros before converting, so from_chars only ever
// sees digits and can fail only by overflow: "18446744073709551616" (2^64) gives
// result_out_of_range.
std::expected<std::uint64_t, std::string> version_number(std::string_view part, std::string_view which) {
    if (part.empty()) {
        return std::unexpected("empty " + std::string(which) + " version number");
    }
    for (const char c : part) {
        if (!is_digit(c)) {
            return std::unexpected("unexpected character '" + std::string(1, c) + "' in " +
                                   std::string(which) + " version number");
        }
    }
    if (part.size() > 1 && part.front() == '0') {
        return std::unexpected("invalid leading zero in " + std::string(which) + " version number");
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) {
        return std::unexpected(std::string(which) + " version number does not fit in 64 bits");
    }
    return value;
}

// Walks the dot-separated identifiers in `part`, each of which must be non-empty and made only of
// letters, digits and '-'. `numeric_strict` adds that an all-digit identifier has no leading zero,
// so "alpha.01" fails as a pre-release but passes as build metadata.
std::expected<void, std::string> identifiers(std::string_view part, std::string_view which,
                                             bool numeric_strict) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id =
            part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
        // Catches "a..b", a leading or trailing dot, and a whole part that is empty, such as the
        // text after a final '+' in "1.0.0+".
        if (id.empty()) {
            return std::unexpected("empty identifier segment in " + std::string(which));
        }
        bool numeric = true;
        for (const char c : id) {
            if (!is_digit(c) && !is_alpha(c) && c != '-') {
                return std::unexpected("unexpected character '" + std::string(1, c) + "' in " +
                                       std::string(which));
            }
            numeric = numeric && is_digit(c);
        }
        if (numeric_strict && numeric && id.size() > 1 && id.front() == '0') {
            return std::unexpected("invalid leading zero in " + std::string(which) + " identifier");
        }
        if (dot == std::string_view::npos) {
            return {};
        }
        start = dot + 1;
    }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    if (text.empty()) {
        return std::unexpected("empty string, expected a semantic version");
    }
    SemVer version;
    std::string_view rest = text;
    // The '+' is split off first because build metadata may hold '-': in "1.0.0-rc.1+exp-sha" the
    // dash inside "exp-sha" must not start the pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (auto ok = identifiers(version.build, "build metadata", false); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // Only the first '-' splits, so "1.0.0-a-b" has the pre-release "a-b"; a dash among the
    // numbers, as in "1.-0.0", also lands here and leaves "1.", which fails below.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (auto ok = identifiers(version.pre, "pre-release version", true); !ok) {
            return std::unexpected(ok.error());
        }
    }
    const std::string_view names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    // Each pass takes the text before the next dot. The first two passes need a dot after their
    // number, and the error names the number that is missing: "1" stops at i=0 and reports the
    // minor number.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        const bool last = i == 2;
        if (!last && dot == std::string_view::npos) {
            return std::unexpected("unexpected end of input while parsing " + std::string(names[i + 1]) +
                                   " version number");
        }
        const std::string_view part = last ? rest : rest.substr(0, dot);
        if (last && part.find('.') != std::string_view::npos) {
            return std::unexpected("unexpected character '.' after patch version number");
        }
        auto value = version_number(part, names[i]);
        if (!value) {
            return std::unexpected(value.error());
        }
        *fields[i] = *value;
        rest = last ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

}  // namespace framework
