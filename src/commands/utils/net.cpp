#include "commands/utils/net.hpp"

#include <utility>

#include "commands/core/build_config.hpp"

namespace vantorlix::commands {

namespace http = platform::http;

asio::awaitable<Result> has_internet_access(http::Reactor& reactor) {
    auto client = http::Client::create(reactor);
    if (!client) co_return Json(false);
    http::RequestOptions options;
    options.timeout = kProbeLimit;
    auto response = co_await client->get(build_config::probe_url(), std::move(options));
    if (!response) co_return Json(false);
    const long status = response->status();
    // The body is of no interest: dropping the response here ends the transfer before the answer goes out.
    response = std::unexpected(http::Error{});
    co_return Json(http::is_success(status));
}

}  // namespace vantorlix::commands
