#pragma once
// has_internet_access: whether the connectivity check answers with a 2xx status.

#include <chrono>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"
#include "platform/http/http.hpp"

namespace vantorlix::commands {

// One limit over the whole exchange: connecting, every redirect and the final status.
inline constexpr std::chrono::seconds kProbeLimit{3};

// Answers true or false, never an error: every failure to reach the check (no network, timeout, too many
// redirects, a status outside 2xx) is false. A fresh client and connection on every call.
asio::awaitable<Result> has_internet_access(platform::http::Reactor& reactor);

}  // namespace vantorlix::commands
