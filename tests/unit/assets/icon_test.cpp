/*
 * Checks the icon file under icons/ against the window icon that generate_context builds, in three
 * ways. The first test reads the icon directory, its entry and the bitmap header at fixed offsets.
 * It then rebuilds a top-down RGBA buffer from the stored rows and the mask, and compares that
 * buffer byte for byte with the window icon. The second test checks a few traits of the window
 * icon's pixels. The third decodes the file with ImageMagick's convert, when it is installed, and
 * compares the result. All three find the file through VANTORLIX_SOURCE_DIR.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "support/files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vantorlix::testing::le;
using vantorlix::testing::read_bytes;

// A missing VANTORLIX_SOURCE_DIR is recorded as a failure, but the path falls back to the current
// folder, so the test goes on and fails at the read instead of building a path from null.
std::filesystem::path icon_path() {
    const char* source = std::getenv("VANTORLIX_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    return std::filesystem::path(source ? source : ".") / "icons" / "app_icon.ico";
}

// Copies the generated icon's RGBA bytes into a plain byte vector so they compare directly with
// buffers built here.
Bytes window_icon() {
    const auto icon = vantorlix::generate_context().default_window_icon;
    return {icon.rgba.begin(), icon.rgba.end()};
}

// The file read the way the system reads it: the directory, one entry, its bitmap header, then the bottom-up
// BGRA rows and the 1-bit mask.
TEST(AppIcon, IsOne32x32TrueColourImageWithTheWindowIconsPixels) {
    const Bytes ico = read_bytes(icon_path());
    // 22 bytes is the 6-byte directory header plus one 16-byte entry, which is everything read
    // before the image offset is known.
    ASSERT_GE(ico.size(), 22U);
    EXPECT_EQ(le(ico, 0, 2), 0U);
    EXPECT_EQ(le(ico, 2, 2), 1U) << "not an icon";
    ASSERT_EQ(le(ico, 4, 2), 1U) << "exactly one image";
    EXPECT_EQ(ico[6], 32);
    EXPECT_EQ(ico[7], 32);
    EXPECT_EQ(le(ico, 10, 2), 1U);
    EXPECT_EQ(le(ico, 12, 2), 32U);
    // Size and offset of the image data, from the entry; the checks below require the image to run
    // exactly to the end of the file.
    const std::size_t size = le(ico, 14, 4);
    const std::size_t offset = le(ico, 18, 4);
    ASSERT_EQ(offset + size, ico.size());
    // A 40-byte header, then 32 × 32 × 4 = 4096 bytes of pixels, then 32 mask rows of 4 bytes
    // each, which is 128 bytes.
    ASSERT_EQ(size, 40U + 4096U + 128U);
    EXPECT_EQ(le(ico, offset, 4), 40U);
    EXPECT_EQ(le(ico, offset + 4, 4), 32U);
    EXPECT_EQ(le(ico, offset + 8, 4), 64U) << "an icon bitmap counts the mask's rows too";
    EXPECT_EQ(le(ico, offset + 12, 2), 1U);
    EXPECT_EQ(le(ico, offset + 14, 2), 32U);
    EXPECT_EQ(le(ico, offset + 16, 4), 0U);

    Bytes rgba(4096);
    const std::size_t pixels = offset + 40;
    const std::size_t mask = pixels + 4096;
    for (std::size_t row = 0; row < 32; ++row) {
        for (std::size_t col = 0; col < 32; ++col) {
            // Rows are stored bottom-up, so output row 0, column 0 reads from pixels + (31 × 32 +
            // 0) × 4 = pixels + 3968, the last stored row.
            const std::size_t from = pixels + ((31 - row) * 32 + col) * 4;
            std::uint8_t* to = &rgba[(row * 32 + col) * 4];
            // The file stores blue, green, red, alpha; these are reordered to red, green, blue,
            // alpha to match the window icon.
            to[0] = ico[from + 2];
            to[1] = ico[from + 1];
            to[2] = ico[from + 0];
            to[3] = ico[from + 3];
            // Each mask row is 32 bits in 4 bytes, highest bit first: column 10 reads byte 1 of
            // its row, bit 7 − 2 = 5. A set bit must go with zero alpha and a clear bit with
            // non-zero alpha.
            const bool masked = (ico[mask + (31 - row) * 4 + col / 8] >> (7 - col % 8)) & 1;
            EXPECT_EQ(masked, to[3] == 0) << "mask disagrees with alpha at " << row << "," << col;
        }
    }
    EXPECT_EQ(rgba, window_icon());
}

TEST(AppIcon, ShowsABluePlanetAndAPaleBandOnATransparentGround) {
    const Bytes rgba = window_icon();
    // Returns a pointer to the four bytes of pixel (x, y), with rows running top-down and 32
    // pixels to a row.
    const auto at = [&](std::size_t x, std::size_t y) { return &rgba[(y * 32 + x) * 4]; };
    for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        EXPECT_EQ(at(x, y)[3], 0) << "corner " << x << "," << y;
    }
    const std::uint8_t* centre = at(15, 13);
    EXPECT_EQ(centre[3], 255);
    EXPECT_GT(centre[2], centre[0] + 80) << "the planet is blue";
    EXPECT_GT(centre[2], centre[1]);
    std::size_t pale = 0;
    std::size_t transparent = 0;
    // Walks all 1024 pixels, 4 bytes at a time; a pixel counts as pale only when it is opaque and
    // all three colour bytes are above 200.
    for (std::size_t i = 0; i < 4096; i += 4) {
        pale += rgba[i + 3] == 255 && rgba[i] > 200 && rgba[i + 1] > 200 && rgba[i + 2] > 200;
        transparent += rgba[i + 3] == 0;
    }
    EXPECT_GT(pale, 20U) << "no pale band";
    EXPECT_GT(transparent, 300U) << "no transparent ground";
}

// A decoder that is not ours, where one is installed.
TEST(AppIcon, ImageMagickReadsTheSamePixels) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    // Asks for raw 8-bit RGBA on standard output, top row first, which is the same layout as the
    // window icon.
    const std::string command = "convert 'ico:" + icon_path().string() + "' -depth 8 rgba:-";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    Bytes decoded;
    std::uint8_t buffer[4096];
    // Reads the pipe in 4096-byte chunks until fread returns 0, which happens at end of output or
    // on error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        decoded.insert(decoded.end(), buffer, buffer + n);
    }
    // A non-zero close status means convert failed, so its output is not compared.
    ASSERT_EQ(pclose(pipe), 0);
    const Bytes ours = window_icon();
    ASSERT_EQ(decoded.size(), ours.size());
    // Fully transparent pixels carry no colour worth comparing.
    for (std::size_t i = 0; i < ours.size(); i += 4) {
        EXPECT_EQ(decoded[i + 3], ours[i + 3]) << "pixel " << i / 4;
        if (ours[i + 3] != 0) {
            // Compares only the three colour bytes; alpha was already compared above for every
            // pixel.
            EXPECT_EQ(Bytes(decoded.begin() + i, decoded.begin() + i + 3),
                      Bytes(ours.begin() + i, ours.begin() + i + 3))
                << "pixel " << i / 4;
        }
    }
}

}  // namespace
