#pragma once
// UTF-8 helpers shared by the commands that read text files.

#include <string>
#include <string_view>

namespace vantorlix::commands {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: each ill-formed sequence (the longest start of a character that breaks off, or a
// byte that starts none) becomes one U+FFFD REPLACEMENT CHARACTER, as Unicode recommends.
std::string valid_utf8(std::string_view bytes);

// The text without Unicode White_Space characters at either end. The input must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vantorlix::commands
