#pragma once
// ASCII case folding for names the system defines (file extensions, folder variables, command words): only
// 'A'..'Z' and 'a'..'z' change case, every other byte (UTF-8 sequences included) stands for itself, and no
// locale is consulted. Plain functions, safe from any thread.

#include <cstddef>
#include <string_view>

namespace vantorlix::platform {

constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

constexpr bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace vantorlix::platform
