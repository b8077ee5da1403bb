#pragma once
// Ownership of a GLib allocation: a GHandle releases what it holds with that allocation's own function
// (g_free, g_error_free, g_bytes_unref, ...), on every way out of the scope that holds it. It needs nothing
// of GLib itself, so the core's GLib calls and the GTK backend hold their allocations the same way; a GObject
// reference is held by the backend's GObjectPtr.

#include <memory>

namespace framework::glib {

template <auto Free>
struct GFree {
    template <class T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};

template <class T, auto Free>
using GHandle = std::unique_ptr<T, GFree<Free>>;

}  // namespace framework::glib
