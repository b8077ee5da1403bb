#include "commands/game/latest_version.hpp"

#include <optional>
#include <string>

#include "commands/core/build_config.hpp"
#include "commands/core/env.hpp"
#include "commands/core/errors.hpp"
#include "commands/core/release_document.hpp"
#include "commands/core/text.hpp"

namespace vantorlix::commands {

namespace http = platform::http;

asio::awaitable<Result> get_latest_version(http::Reactor& reactor) {
    co_return co_await get_latest_version(reactor, kLatestVersionLimit);
}

asio::awaitable<Result> get_latest_version(http::Reactor& reactor, std::chrono::milliseconds limit) {
    const auto owner = get_env("GITHUB_OWNER");
    if (!owner) co_return std::unexpected(Json(owner.error()));
    const auto repo = get_env("GITHUB_REPO");
    if (!repo) co_return std::unexpected(Json(repo.error()));
    const std::string url = build_config::api_base() + "/repos/" + *owner + "/" + *repo + "/releases/latest";

    // With no default headers there is nothing that could make creating the client fail.
    auto client = http::Client::create(reactor);
    if (!client) co_return std::unexpected(Json("Request error: " + client.error().message));

    http::RequestOptions options;
    options.headers.push_back({"User-Agent", std::string(build_config::user_agent())});
    options.timeout = limit;
    auto response = co_await client->get(url, std::move(options));
    if (!response) co_return std::unexpected(Json("Request error: " + response.error().message));

    const long status = response->status();
    if (status < 200 || status > 299) co_return std::unexpected(Json("HTTP error: " + status_text(status)));

    auto body = co_await response->text(kReleaseDocumentLimit);
    if (!body) {
        // The time limit covers the body as well; running out is a failure to get the answer, not bad JSON.
        const bool expired = body.error().kind == http::Error::Kind::TimedOut;
        std::string message = expired ? "Request error: " : "JSON error: ";
        message += body.error().message;
        co_return std::unexpected(Json(std::move(message)));
    }
    auto release = read_latest_release(*body, "game.zip");
    if (!release) co_return std::unexpected(Json("JSON error: " + release.error()));

    const std::optional<std::string>& tag = release->tag_name;
    if (!tag) co_return std::unexpected(Json("Missing tag_name in response"));
    // The installed version reads back trimmed, so the same release answers the same text on both sides of
    // the page's comparison. A parsed JSON string is valid UTF-8, as the trimming needs.
    co_return Json(std::string(trim_unicode_whitespace(*tag)));
}

}  // namespace vantorlix::commands
