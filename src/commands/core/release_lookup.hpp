#pragma once
// The latest-release lookup that get_latest_version and download_and_extract both make: the address, the
// request, the status, the document. Each command words the same failures its own way.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/core/release_document.hpp"
#include "platform/http/http.hpp"

namespace vantorlix::commands {

// A release document is a few kilobytes; a longer body is refused as unreadable before it fills memory.
inline constexpr std::size_t kReleaseDocumentLimit = std::size_t{16} << 20;

// How a request's failure reads: `no_answer` before the transfer's own message (also when its time limit ran
// out), `not_ok` before the status of an answer outside 2xx.
struct RequestFailures {
    std::string_view no_answer;
    std::string_view not_ok;
};

// A GET whose only useful outcome is a 2xx answer; anything else is already the text the caller reports.
asio::awaitable<std::expected<platform::http::Response, std::string>> get_ok(
    const platform::http::Client& client, std::string url, platform::http::RequestOptions options,
    RequestFailures failures);

// The address of the latest release of the repository that the build settings name, or get_env's message
// for the setting that is missing.
std::expected<std::string, std::string> latest_release_url();

// How a lookup's failures read, beyond those of its request: `unreadable` before the description of a body
// that cannot be read or is no JSON, and `no_tag` for a document without `tag_name`.
struct LookupFailures {
    RequestFailures request;
    std::string_view unreadable;
    std::string_view no_tag;
};

// A latest release that has a tag, with the asset "game.zip" where it has one.
struct Release {
    std::string tag_name;
    std::optional<ReleaseAsset> asset;
};

// GETs the latest release from `url` and reads it. Every failure is the whole message, as `failures` words
// it.
asio::awaitable<std::expected<Release, std::string>> look_up_latest_release(
    const platform::http::Client& client, std::string url, platform::http::RequestOptions options,
    LookupFailures failures);

}  // namespace vantorlix::commands
