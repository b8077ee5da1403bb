#pragma once
// Semantic versions ("MAJOR.MINOR.PATCH", optionally "-PRE" and "+BUILD"), read strictly by the published
// grammar. Plain data and a plain function, safe from any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace framework {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release part, empty when absent
    std::string build;  // build metadata, empty when absent
};

// The version `text` writes, or the reason it is not one.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace framework
