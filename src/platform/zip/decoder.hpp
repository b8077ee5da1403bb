#pragma once
// The decompressors behind EntryReader. Each one sees the entry's whole compressed data at once (the archive
// is in memory) and hands out its output piece by piece, so memory stays bounded by its own window.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vantorlix::platform::zip::detail {

class Decoder {
  public:
    virtual ~Decoder() = default;
    // Writes up to out.size() bytes and answers how many. Answers 0 only when the stream has ended (or out is
    // empty). The failure text describes the damage without naming the entry.
    virtual std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) = 0;
};

std::expected<std::unique_ptr<Decoder>, std::string> make_decoder(std::uint16_t method,
                                                                  std::span<const std::uint8_t> data,
                                                                  std::uint64_t uncompressed_size);

// Our own inflater for deflate64 (also reads plain deflate, with its 32 KiB window rules).
std::unique_ptr<Decoder> make_inflater(std::span<const std::uint8_t> data, bool deflate64);

}  // namespace vantorlix::platform::zip::detail
