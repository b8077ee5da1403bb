#pragma once
// Icon files (.ico) read while compiling: whether a file holds the one form a window icon is taken in, and
// that image's pixels in the form of an Image (rows top to bottom, RGBA). Plain constexpr functions, so a
// program can decode an icon it embeds at compile time and decode nothing at run time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace framework::ico {

constexpr std::size_t kDirectorySize = 6 + 16;  // the file's header and its one entry
constexpr std::size_t kBitmapHeaderSize = 40;

constexpr std::uint32_t read_le(std::span<const std::uint8_t> file, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint32_t{file[offset + i]} << (8 * i);
    }
    return value;
}

// Whether `file` is an icon file holding exactly one uncompressed `size` x `size` image at 32 bits per pixel.
constexpr bool holds_one_true_colour_image(std::span<const std::uint8_t> file, std::uint32_t size) {
    if (file.size() < kDirectorySize || read_le(file, 0, 2) != 0 || read_le(file, 2, 2) != 1 ||
        read_le(file, 4, 2) != 1) {
        return false;  // not an icon file holding exactly one image
    }
    const std::size_t image = read_le(file, 18, 4);
    const std::size_t pixel_bytes = std::size_t{size} * size * 4;
    return read_le(file, 6, 1) == size && read_le(file, 7, 1) == size && read_le(file, 12, 2) == 32 &&
           image + kBitmapHeaderSize + pixel_bytes <= file.size() &&
           read_le(file, image, 4) == kBitmapHeaderSize && read_le(file, image + 4, 4) == size &&
           read_le(file, image + 8, 4) == 2 * size && read_le(file, image + 14, 2) == 32 &&
           read_le(file, image + 16, 4) == 0;  // uncompressed
}

// The pixels of that one image, turned from the file's bottom-up BGRA into top-down RGBA. Only for a file
// that holds_one_true_colour_image(file, Size) accepts.
template <std::uint32_t Size>
constexpr std::array<std::uint8_t, std::size_t{Size} * Size * 4> rgba_pixels(
    std::span<const std::uint8_t> file) {
    std::array<std::uint8_t, std::size_t{Size} * Size * 4> rgba{};
    const std::size_t pixels = read_le(file, 18, 4) + kBitmapHeaderSize;
    for (std::size_t row = 0; row < Size; ++row) {
        const std::size_t source_row = Size - 1 - row;
        for (std::size_t col = 0; col < Size; ++col) {
            const std::size_t from = pixels + (source_row * Size + col) * 4;
            const std::size_t to = (row * Size + col) * 4;
            rgba[to + 0] = file[from + 2];
            rgba[to + 1] = file[from + 1];
            rgba[to + 2] = file[from + 0];
            rgba[to + 3] = file[from + 3];
        }
    }
    return rgba;
}

}  // namespace framework::ico
