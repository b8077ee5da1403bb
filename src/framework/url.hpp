#pragma once
// The check of an address the configuration names for the web view to load pages from (the development
// server's). A plain function, safe from any thread.

#include <expected>
#include <string>
#include <string_view>

namespace framework {

// Whether `text` is an absolute URL with a scheme and a host (and, where it names one, a valid port); the
// error is the reason it is not.
std::expected<void, std::string> check_url(std::string_view text);

}  // namespace framework
