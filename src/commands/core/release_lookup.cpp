/*
 * Performs the latest-release GET and turns every outcome into either a Release or one finished
 * message built from the caller's prefixes. get_ok is the shared request step: a transfer failure
 * or a status outside 2xx becomes that message. look_up_latest_release runs get_ok, reads the body
 * up to kReleaseDocumentLimit, reads the tag and the "game.zip" asset with read_latest_release,
 * and requires the tag. latest_release_url builds the address from GITHUB_OWNER and GITHUB_REPO.
 */
#include "commands/core/release_lookup.hpp"

#include <utility>

#include "commands/core/build_config.hpp"
#include "commands/core/env.hpp"
#include "commands/core/errors.hpp"

namespace vantorlix::commands {

namespace http = platform::http;

asio::awaitable<std::expected<http::Response, std::string>> get_ok(const http::Client& client,
                                                                   std::string url,
                                                                   http::RequestOptions options,
                                                                   RequestFailures failures) {
    auto response = co_await client.get(std::move(url), std::move(options));
    // The transfer's own message follows the prefix, as in "GitHub API error: " plus that message.
    if (!response) co_return std::unexpected(std::string(failures.no_answer) + response.error().message);
    const long status = response->status();
    // A 404, for example, becomes `not_ok` followed by status_text(404).
    if (!http::is_success(status))
        co_return std::unexpected(std::string(failures.not_ok) + status_text(status));
    co_return std::move(*response);
}

std::expected<std::string, std::string> latest_release_url() {
    const auto owner = get_env("GITHUB_OWNER");
    // The owner is checked first, so only the first missing setting is named.
    if (!owner) return std::unexpected(owner.error());
    const auto repo = get_env("GITHUB_REPO");
    if (!repo) return std::unexpected(repo.error());
    return build_config::api_base() + "/repos/" + *owner + "/" + *repo + "/releases/latest";
}

asio::awaitable<std::expected<Release, std::string>> look_up_latest_release(const http::Client& client,
                                                                            std::string url,
                                                                            http::RequestOptions options,
                                                                            LookupFailures failures) {
    auto response = co_await get_ok(client, std::move(url), std::move(options), failures.request);
    if (!response) co_return std::unexpected(std::move(response.error()));
    auto body = co_await response->text(kReleaseDocumentLimit);
    if (!body) {
        // The time limit covers the body as well; running out is a failure to get the answer, not bad JSON.
        const bool expired = body.error().kind == http::Error::Kind::TimedOut;
        co_return std::unexpected(std::string(expired ? failures.request.no_answer : failures.unreadable) +
                                  body.error().message);
    }
    // A release without this asset is not a failure here; `asset` stays empty in the Release.
    auto read = read_latest_release(*body, "game.zip");
    if (!read) co_return std::unexpected(std::string(failures.unreadable) + read.error());
    LatestRelease& release = *read;
    // A tag that is missing, null or not a string gives `no_tag` alone, with nothing after it.
    if (!release.tag_name) co_return std::unexpected(std::string(failures.no_tag));
    co_return Release{.tag_name = std::move(*release.tag_name), .asset = std::move(release.asset)};
}

}  // namespace vantorlix::commands
