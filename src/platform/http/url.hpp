#pragma once
// Addresses as the client's requests read them.

#include <string_view>

namespace vantorlix::platform::http {

// Whether a request to `url` goes over HTTPS, or over plain HTTP to this machine itself (localhost,
// 127.0.0.0/8, [::1]). The address is read by libcurl's own parser with the flags a request's address is
// read with (a missing scheme taken as HTTP), so the host judged is the host the request goes to.
bool encrypted_or_local(std::string_view url);

}  // namespace vantorlix::platform::http
