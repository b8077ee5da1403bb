#pragma once
// zlib's inflater for plain deflate behind the ZIP reader's decoder interface: the reference that the fuzz
// target holds the reader's own inflaters to.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/zip/decoder.hpp"

namespace vantorlix::testing {

std::unique_ptr<platform::zip::detail::Decoder> make_zlib_inflater(std::span<const std::uint8_t> data);

}  // namespace vantorlix::testing
