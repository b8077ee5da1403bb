#pragma once
// The application in real windows: GTK 3 with one WebKitGTK 4.1 web view per window. Lives in
// vantorlix_framework_gtk, apart from the framework's core, so that whatever runs headless does without the
// web engine.

#include "framework/app.hpp"

namespace framework {

// A builder whose application runs on the GTK backend. Its build() initialises GTK on the calling thread,
// which becomes the loop thread, and fails when no display can be opened.
Builder gtk_builder();

}  // namespace framework
