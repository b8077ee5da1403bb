/*
 * Makes a Builder that creates its backend with detail::make_gtk_backend.
 */
#include "framework/gtk.hpp"

#include "framework/backend/gtk/gtk_backend.hpp"

namespace framework {

Builder gtk_builder() {
    Builder builder;
    builder.backend(detail::make_gtk_backend);
    return builder;
}

}  // namespace framework
