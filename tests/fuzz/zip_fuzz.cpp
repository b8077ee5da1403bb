// libFuzzer target for the ZIP reader: any bytes may be opened, listed and read without a crash, a hang or
// unbounded memory. The input is also taken as a raw deflate stream and read by zlib and by our own inflater
// (the one that serves deflate64) and by the streamed deflate decoder: whatever zlib reads to the end, both
// must read to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/zip/decoder.hpp"
#include "platform/zip/zip_reader.hpp"
#include "support/zlib_inflater.hpp"

namespace {

namespace zip = vantorlix::platform::zip;

constexpr std::size_t kMaxEntries = 64;
constexpr std::uint64_t kMaxOutput = std::uint64_t{16} << 20;

// The whole output of a decoder, up to the cap; nothing when it fails.
std::optional<std::vector<std::uint8_t>> drain(zip::detail::Decoder& decoder) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(4093);  // odd size: matches and blocks straddle the calls
    while (out.size() < kMaxOutput) {
        auto got = decoder.decode(buffer);
        if (!got) return std::nullopt;
        if (*got == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // The input as a raw deflate stream: when zlib reads it to the end, our inflater must agree.
    auto zlib = vantorlix::testing::make_zlib_inflater(bytes);
    if (auto expected = drain(*zlib)) {
        auto ours = zip::detail::make_inflater(bytes, false);
        auto got = drain(*ours);
        if (!got || *got != *expected) __builtin_trap();
        auto fast = zip::detail::make_decoder(zip::kDeflate, bytes, 0);
        auto fast_got = drain(**fast);
        if (!fast_got || *fast_got != *expected) __builtin_trap();
    }
    auto archive = zip::Archive::open(bytes);
    if (!archive) return 0;
    std::vector<std::uint8_t> buffer(65536);
    for (std::size_t i = 0; i < archive->size() && i < kMaxEntries; ++i) {
        const zip::Entry& entry = archive->entry(i);
        (void)entry.unix_mode();
        auto reader = archive->open_entry(i);
        if (!reader) continue;
        std::uint64_t total = 0;
        while (total < kMaxOutput) {
            auto got = reader->read(buffer);
            if (!got || *got == 0) break;
            total += *got;
        }
        if (entry.uncompressed_size <= (std::uint64_t{1} << 20)) {
            auto whole_reader = archive->open_entry(i);
            std::vector<std::uint8_t> out(static_cast<std::size_t>(entry.uncompressed_size));
            (void)whole_reader->read_all(out);
        }
    }
    return 0;
}
