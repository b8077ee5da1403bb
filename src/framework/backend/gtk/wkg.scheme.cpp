/*
 * Serves the application's own URL scheme from the asset table. The constructor registers the
 * scheme on a web context, marks it secure and CORS-enabled, and hands `this` to the context as
 * the data for on_request. Every request on the scheme then lands in on_request. It answers with
 * the asset and status 200 when the URI is on the app origin and an asset table is set, and with a
 * not-found error otherwise. No destroy callback is given, so the server must stay alive as long
 * as the context can still send it requests.
 */
#include <optional>
#include <string>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gobject_ptr.hpp"
#include "framework/backend/gtk/gtk.impl.hpp"
#include "framework/glib_handle.hpp"
#include "framework/protocol.hpp"

namespace framework::gtk {

SchemeServer::SchemeServer(WebKitWebContext* context) {
    // Every request of the application's scheme is answered from the asset table; the scheme is secure (so
    // pages may use every web feature) and CORS-enabled (module scripts are fetched in CORS mode).
    const std::string scheme(protocol::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void SchemeServer::on_request(WebKitURISchemeRequest* request, gpointer data) {
    // The raw pointer registered in the constructor; on_request only reads the server's state.
    const auto* self = static_cast<const SchemeServer*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> served;
    // With no asset table set, or a URI off the app origin, `served` stays empty and the request
    // fails as not found.
    if (self->assets_ != nullptr && uri != nullptr && protocol::is_app_origin(uri)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        // A missing path is passed on as an empty string rather than a null pointer.
        served = serve_asset(*self->assets_, path != nullptr ? path : "");
    }
    if (!served) {
        auto error = glib::GHandle<GError, g_error_free>(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The byte count is read before the bytes are wrapped, so the response can state its length up
    // front.
    const auto size = static_cast<gint64>(served->bytes.size());
    // g_bytes_new copies the data, so the response does not depend on `served` outliving this
    // call.
    auto bytes =
        glib::GHandle<GBytes, g_bytes_unref>(g_bytes_new(served->bytes.data(), served->bytes.size()));
    // The stream takes its own reference to the bytes, so releasing `bytes` at scope end leaves
    // the stream's data intact.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    // Decoded bytes are not kept anywhere, the web view's cache included.
    auto headers = glib::GHandle<SoupMessageHeaders, soup_message_headers_unref>(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace framework::gtk
