#pragma once
// Every difference between the GTK and WebKitGTK versions this backend builds against, in one place.

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gobject_ptr.hpp"
#include "framework/glib_handle.hpp"

namespace framework::gtk::compat {

// The argument type of "script-message-received": the 4.x API passes a WebKitJavascriptResult (the 6.0 API,
// not used here, passes the JSCValue itself).
using ScriptMessage = WebKitJavascriptResult*;

// The text of a message a page posted, or nothing when it posted something other than a string.
inline std::optional<std::string> message_text(ScriptMessage message) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
    const glib::GHandle<char, g_free> text(jsc_value_to_string(value));
    return std::string(text != nullptr ? text.get() : "");
}

// Runs a script in the page's main world without waiting for its result.
inline void evaluate_script(WebKitWebView* view, std::string_view script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
#else
    std::string text(script);
    webkit_web_view_run_javascript(view, text.c_str(), nullptr, nullptr, nullptr);
#endif
}

// Runs a script in the page's main world; `done` is called with the outcome, which finish_script takes.
inline void evaluate_script(WebKitWebView* view, std::string_view script, GAsyncReadyCallback done,
                            gpointer data) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, done, data);
#else
    std::string text(script);
    webkit_web_view_run_javascript(view, text.c_str(), nullptr, done, data);
#endif
}

// Takes the outcome of evaluate_script, whatever it was, and frees it.
inline void finish_script(WebKitWebView* view, GAsyncResult* result) {
    GError* error = nullptr;
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    const auto value =
        GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(view, result, &error));
#else
    const glib::GHandle<WebKitJavascriptResult, webkit_javascript_result_unref> value(
        webkit_web_view_run_javascript_finish(view, result, &error));
#endif
    const glib::GHandle<GError, g_error_free> failure(error);
}

}  // namespace framework::gtk::compat
