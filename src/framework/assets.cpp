/*
 * Serves the embedded front end. A request path becomes a key, the key is found by binary search
 * in the sorted asset table, the entry is Brotli-decoded afresh on each request, and the content
 * type comes from the extension. Paths with no asset fall back to the page frame. Each decode
 * allocates its own buffer and keeps no state, so concurrent requests share only the read-only
 * table.
 */
#include "framework/assets.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "platform/text/ascii.hpp"

namespace framework {

namespace {

constexpr std::string_view kPageFrame = "/index.html";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

std::optional<std::vector<std::uint8_t>> decode(const AssetEntry& entry) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    // The recorded size is only a first guess: the buffer grows if the stream gives more.
    std::vector<std::uint8_t> out(std::max<std::size_t>({entry.decoded_size, entry.stored.size(), 64}));
    const std::uint8_t* next_in = entry.stored.data();
    std::size_t available_in = entry.stored.size();
    std::size_t produced = 0;
    for (;;) {
        std::uint8_t* next_out = out.data() + produced;
        std::size_t available_out = out.size() - produced;
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // The decoder moves next_out itself, so produced is recomputed from the space left.
        // Example: decoded_size is 100 but the stream holds 150 bytes. The first pass fills 100
        // and asks for more output, the buffer doubles to 200, the second pass ends at 150, and
        // the vector is trimmed to 150.
        produced = out.size() - available_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is not one complete stream.
                if (available_in != 0) {
                    return std::nullopt;
                }
                out.resize(produced);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
        // Reached only for a result outside the four listed ones.
        return std::nullopt;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A "%" that is not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test i + 2 < size makes sure both digits exist: "%41" becomes "A", while a trailing
        // "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as the Unicode standard recommends, so that the
// number of replacement characters does not depend on who decodes.
std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(bytes[i]);
            ++i;
            continue;
        }
        int continuation = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead == 0xE0) {
            continuation = 2;
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            continuation = 2;
            high = 0x9F;  // no surrogates
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            continuation = 2;
        } else if (lead == 0xF0) {
            continuation = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            continuation = 3;
        } else if (lead == 0xF4) {
            continuation = 3;
            high = 0x8F;  // nothing above U+10FFFF
        } else {
            out.append(kReplacementCharacter);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        int seen = 0;
        while (seen < continuation && end < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[end]);
            if (next < low || next > high) {
                break;
            }
            // Only the first continuation byte has the narrowed range; every later one is checked
            // against 80–BF.
            low = 0x80;
            high = 0xBF;
            ++end;
            ++seen;
        }
        // A cut or broken sequence becomes one U+FFFD covering the lead and the good continuations
        // before the break. The byte that broke it is not consumed and is read next as a lead.
        // Example: E1 80 41 gives U+FFFD then "A"; E0 80 gives two U+FFFD, since 80 is below E0's
        // floor of A0 and then stands alone as an invalid lead.
        if (seen == continuation) {
            out.append(bytes.substr(i, end - i));
        } else {
            out.append(kReplacementCharacter);
        }
        i = end;
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::find_asset(std::string_view key) const {
    const auto found =
        std::lower_bound(entries_.begin(), entries_.end(), key,
                         [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
    // lower_bound returns the first key not less than the request, so an exact comparison is still
    // needed. The lookup only works if the table is sorted in this same bytewise order.
    if (found == entries_.end() || found->key != key) {
        return std::nullopt;
    }
    return decode(*found);
}

std::vector<CspHashSource> AssetTable::csp_hashes_for(std::string_view /*page_key*/) const {
    // page_key is ignored; the result is a fresh copy of the global hashes.
    return {global_script_hashes_.begin(), global_script_hashes_.end()};
}

std::string resolve_request_path(std::string_view raw_path) {
    // Only one trailing slash is removed, so "/" and "" both reach the empty case and become
    // "/index.html", and "/docs/" becomes "/docs".
    if (raw_path.ends_with('/')) {
        raw_path.remove_suffix(1);
    }
    if (raw_path.empty()) {
        return std::string(kPageFrame);
    }
    return to_valid_utf8(percent_decode(raw_path));
}

std::string_view content_type_for(std::string_view key) {
    struct Kind {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr Kind kKinds[] = {
        {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},     {".png", "image/png"},         {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"}, {".json", "application/json"},
    };
    for (const auto& kind : kKinds) {
        // Case is ignored and the first listed extension that matches wins, so "/A.PNG" is served
        // as image/png.
        if (vantorlix::platform::ends_with_ignoring_case(key, kind.extension)) {
            return kind.content_type;
        }
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view raw_path) {
    std::string key = resolve_request_path(raw_path);
    if (auto bytes = table.find_asset(key)) {
        std::string type(content_type_for(key));
        return ServedAsset{std::move(key), std::move(*bytes), std::move(type)};
    }
    // Every route of the single-page interface loads the page frame, which then shows the route itself.
    if (key != kPageFrame) {
        if (auto page = table.find_asset(kPageFrame)) {
            return ServedAsset{std::string(kPageFrame), std::move(*page),
                               std::string(content_type_for(kPageFrame))};
        }
    }
    return std::nullopt;
}

}  // namespace framework
