#pragma once
// The "http" plugin: a request on the page's behalf through the platform HTTP client.
//   fetch {url, method?: "GET", headers?: [[name, value]...] or {name: value}, body?: text or [byte...],
//          timeout?: milliseconds}
//   -> {status, headers: [[name, value]...], body: [byte...]} of the final response (redirects followed)
// Only http: and https: addresses are fetched.

#include <memory>

#include "framework/plugin.hpp"

namespace framework {

std::unique_ptr<Plugin> make_http_plugin();

}  // namespace framework
