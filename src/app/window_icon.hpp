#pragma once
// The launcher's default window icon.

#include "framework/context.hpp"

namespace vantorlix {

// The pixels of icons/app_icon.ico, decoded while compiling, so that the two can never differ and nothing is
// decoded at run time. The image refers to pixels that live as long as the program.
framework::Image default_window_icon();

}  // namespace vantorlix
