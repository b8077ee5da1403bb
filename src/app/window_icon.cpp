/*
 * Turns the embedded 32 x 32 icon into RGBA pixels while compiling; the static_assert stops the
 * build when the file has any other form.
 */
#include "app/window_icon.hpp"

#include <cstdint>
#include <span>

#include "framework/ico.hpp"
#include "launcher_data.hpp"

namespace vantorlix {

namespace {

constexpr std::uint32_t kIconSize = 32;
constexpr std::span<const std::uint8_t> kIconFile(generated::kAppIconIco);

static_assert(framework::ico::holds_one_true_colour_image(kIconFile, kIconSize),
              "icons/app_icon.ico must hold one uncompressed 32 x 32 image at 32 bits per pixel");

constexpr auto kWindowIcon = framework::ico::rgba_pixels<kIconSize>(kIconFile);

}  // namespace

framework::Image default_window_icon() {
    // Both sides are 32, matching the 32 x 32 x 4 bytes of the pixel array.
    return framework::Image{kIconSize, kIconSize, kWindowIcon};
}

}  // namespace vantorlix
