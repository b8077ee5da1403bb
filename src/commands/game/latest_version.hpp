#pragma once
// get_latest_version: the tag of the latest release of the game's repository.

#include <chrono>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"
#include "platform/http/http.hpp"

namespace vantorlix::commands {

// How long the lookup may take, from sending to the end of the body; an expiry is a sending failure.
inline constexpr std::chrono::seconds kLatestVersionLimit{60};

// The latest release's tag, trimmed of Unicode white space at both ends as the installed version is.
asio::awaitable<Result> get_latest_version(platform::http::Reactor& reactor);
asio::awaitable<Result> get_latest_version(platform::http::Reactor& reactor, std::chrono::milliseconds limit);

}  // namespace vantorlix::commands
