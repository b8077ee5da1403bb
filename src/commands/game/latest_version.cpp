#include "commands/game/latest_version.hpp"

#include <string>
#include <utility>

#include "commands/core/build_config.hpp"
#include "commands/core/release_lookup.hpp"
#include "commands/core/text.hpp"

namespace vantorlix::commands {

namespace http = platform::http;

asio::awaitable<Result> get_latest_version(http::Reactor& reactor) {
    co_return co_await get_latest_version(reactor, kLatestVersionLimit);
}

asio::awaitable<Result> get_latest_version(http::Reactor& reactor, std::chrono::milliseconds limit) {
    const auto url = latest_release_url();
    if (!url) co_return std::unexpected(Json(url.error()));

    // With no default headers there is nothing that could make creating the client fail.
    auto client = http::Client::create(reactor);
    if (!client) co_return std::unexpected(Json("Request error: " + client.error().message));

    http::RequestOptions options;
    options.headers.push_back({"User-Agent", std::string(build_config::user_agent())});
    options.timeout = limit;
    const auto release = co_await look_up_latest_release(
        *client, *url, std::move(options),
        {.request = {.no_answer = "Request error: ", .not_ok = "HTTP error: "},
         .unreadable = "JSON error: ",
         .no_tag = "Missing tag_name in response"});
    if (!release) co_return std::unexpected(Json(release.error()));
    // The installed version reads back trimmed, so the same release answers the same text on both sides of
    // the page's comparison. A parsed JSON string is valid UTF-8, as the trimming needs.
    co_return Json(std::string(trim_unicode_whitespace(release->tag_name)));
}

}  // namespace vantorlix::commands
