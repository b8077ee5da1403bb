// Input: one flag byte (bit 0: overwrite), the key up to a NUL byte, the value up to a NUL byte, then the
// options file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/core/text.hpp"
#include "commands/game/gameopts.hpp"

namespace {

std::string_view take_until_nul(std::string_view& rest) {
    const std::size_t end = rest.find('\0');
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return field;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool overwrite = (data[0] & 1) != 0;
    const std::string_view key = take_until_nul(rest);
    const std::string_view value = take_until_nul(rest);
    // Keys and values come from JSON strings, so they are always valid UTF-8.
    if (!vantorlix::commands::is_valid_utf8(key) || !vantorlix::commands::is_valid_utf8(value)) return 0;

    const auto edit = vantorlix::commands::edit_gameopts(rest, key, value, overwrite);

    check(edit.text.ends_with('\n'));
    // The old value is answered as JSON text, whatever bytes the file held.
    if (edit.old_value) check(vantorlix::commands::is_valid_utf8(*edit.old_value));
    const std::string prefix = "--" + std::string(key) + "=";
    const std::string option = prefix + std::string(value) + "\n";
    if (!edit.old_value) check(edit.text.ends_with(option));
    // Line by line, where neither the key nor the value brings line feeds of its own: every line comes out
    // as it went in (less a "\r" before its "\n"), byte for byte whatever its bytes, except the key's lines
    // when they are overwritten.
    if (key.find('\n') == std::string_view::npos && value.find('\n') == std::string_view::npos) {
        std::string_view out(edit.text);
        for (std::size_t pos = 0; pos < rest.size();) {
            const std::size_t end = rest.find('\n', pos);
            std::string_view line = rest.substr(pos, end == std::string_view::npos ? end : end - pos);
            if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            pos = end == std::string_view::npos ? rest.size() : end + 1;
            const std::size_t out_end = out.find('\n');
            check(out_end != std::string_view::npos);
            const std::string_view written = out.substr(0, out_end);
            out.remove_prefix(out_end + 1);
            const bool replaced = overwrite && line.starts_with(prefix);
            check(written == (replaced ? std::string_view(option).substr(0, option.size() - 1) : line));
        }
    }
    // Lines are never merged or split: a file of n lines comes out with n lines, plus one when appended
    // (a value holding line feeds adds its own).
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < rest.size(); ++lines) {
        const std::size_t end = rest.find('\n', pos);
        pos = end == std::string_view::npos ? rest.size() : end + 1;
    }
    std::size_t expected = lines + (edit.old_value ? 0 : 1);
    const std::size_t value_breaks = static_cast<std::size_t>(std::count(value.begin(), value.end(), '\n')) +
                                     static_cast<std::size_t>(std::count(key.begin(), key.end(), '\n'));
    if (!edit.old_value) expected += value_breaks;
    if (!overwrite || !edit.old_value) {
        check(static_cast<std::size_t>(std::count(edit.text.begin(), edit.text.end(), '\n')) == expected);
    }
    return 0;
}
