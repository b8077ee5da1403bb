#include "platform/http/url.hpp"

#include <memory>
#include <string>

#include <curl/curl.h>

namespace vantorlix::platform::http {

bool encrypted_or_local(std::string_view url) {
    // The host comes back in libcurl's spelling of it: a numeric IPv4 address in dotted form, an IPv6 one in
    // its shortest form.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    const auto part = [&parsed](CURLUPart which) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::string();
        std::string value(text);
        curl_free(text);
        return value;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    if (curl_strequal(scheme.c_str(), "https") != 0) return true;
    if (curl_strequal(scheme.c_str(), "http") == 0) return false;
    const std::string host = part(CURLUPART_HOST);
    const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
    return curl_strequal(host.c_str(), "localhost") != 0 || host == "[::1]" ||
           (numeric && host.starts_with("127."));
}

}  // namespace vantorlix::platform::http
