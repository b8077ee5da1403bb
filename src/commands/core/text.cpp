#include "commands/core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorlix::commands {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point that starts at `pos` of valid UTF-8 and returns its length.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i)
        c = (c << 6) | (static_cast<std::uint8_t>(s[pos + i]) & 0x3F);
    out = c;
    return len;
}

// The start of the code point that ends just before `end` of valid UTF-8.
std::size_t start_before(std::string_view s, std::size_t end) {
    std::size_t pos = end - 1;
    while (pos > 0 && (static_cast<std::uint8_t>(s[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

// The sequence that starts at `pos`: a well-formed character, or the longest start of one that breaks off
// there (at least one byte), which stands for one replacement character.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence sequence_at(std::string_view bytes, std::size_t pos) {
    const auto b0 = static_cast<std::uint8_t>(bytes[pos]);
    if (b0 < 0x80) return {1, true};
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (pos + k >= bytes.size()) return {k, false};
        const auto b = static_cast<std::uint8_t>(bytes[pos + k]);
        if (b < lo || b > hi) return {k, false};
        lo = 0x80;  // the bounds of the second byte; the later ones are any continuation byte
        hi = 0xBF;
    }
    return {len, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence next = sequence_at(bytes, i);
        if (!next.valid) return false;
        i += next.length;
    }
    return true;
}

std::string valid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence next = sequence_at(bytes, i);
        if (next.valid) {
            text.append(bytes.substr(i, next.length));
        } else {
            text.append("\xEF\xBF\xBD");  // U+FFFD REPLACEMENT CHARACTER
        }
        i += next.length;
    }
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        char32_t c = 0;
        const std::size_t len = decode_at(text, begin, c);
        if (!is_white_space(c)) break;
        begin += len;
    }
    while (end > begin) {
        const std::size_t start = start_before(text, end);
        char32_t c = 0;
        decode_at(text, start, c);
        if (!is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace vantorlix::commands
