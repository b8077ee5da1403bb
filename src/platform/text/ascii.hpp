#pragma once
// ASCII character classes and case folding for names and values the system defines (file extensions, folder
// variables, command words, versions, addresses): only '0'..'9' are digits and only 'A'..'Z' and 'a'..'z' are
// letters and change case; every other byte (UTF-8 sequences included) stands for itself, and no locale is
// consulted. Plain functions, safe from any thread.

#include <cstddef>
#include <string_view>

namespace vantorlix::platform {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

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
