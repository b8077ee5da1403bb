#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: one GtkWindow with one WebKitWebView per window of the configuration,
// pages served from the asset table on the application's own scheme, page messages through a script message
// handler.

#include <expected>
#include <memory>

#include "framework/backend.hpp"

namespace framework::detail {

// Initialises GTK on the calling thread, which becomes the loop thread; fails when no display can be opened.
std::expected<std::unique_ptr<Backend>, Error> make_gtk_backend();

}  // namespace framework::detail
