#pragma once
// download_and_extract: installs or updates the game from the latest release's "game.zip" asset, with
// "download_progress", the unpacking's events and "extract_finish".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"
#include "commands/game/download_gate.hpp"
#include "platform/http/http.hpp"

namespace vantorlix::commands {

// How long the steps that talk to the network may wait.
struct DownloadLimits {
    // The release lookup, from sending until its body has been read; an expiry is a sending failure.
    std::chrono::milliseconds lookup{std::chrono::seconds(60)};
    // The download ends once fewer than `stall_rate` bytes a second, on average, have arrived over a whole
    // `stall` window, so that a trickle holds neither the call nor the gate for long.
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    std::uint64_t stall_rate = 1024;
};

// `main_window` sends events through the window "main" (none when that window does not exist). `dest_dir`
// is the application-data folder and `type_value` the release type as the interface sent it. Answers null
// once the archive is unpacked, "version.txt" written and "extract_finish" sent, or the message of the first
// failure. The access token (GITHUB_TOKEN) is read once per call, sent as "Authorization: token ..." on both
// requests where `token_may_travel_to` allows it, and never appears in a message.
asio::awaitable<Result> download_and_extract(platform::http::Reactor& reactor, DownloadGate& gate,
                                             std::optional<Emit> main_window, std::string dest_dir,
                                             std::string type_value);
asio::awaitable<Result> download_and_extract(platform::http::Reactor& reactor, DownloadGate& gate,
                                             std::optional<Emit> main_window, std::string dest_dir,
                                             std::string type_value, DownloadLimits limits);

// Whether the access token may be sent to this address: over HTTPS, or to the machine itself. A plain-HTTP
// address elsewhere would carry the token in the clear, so that request goes without it.
bool token_may_travel_to(std::string_view url);

}  // namespace vantorlix::commands
