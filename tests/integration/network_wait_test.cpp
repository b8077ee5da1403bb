#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "commands/core/build_config.hpp"
#include "commands/game/latest_version.hpp"
#include "release_server.hpp"
#include "run_async.hpp"

namespace {

using namespace std::chrono_literals;
using vantorlix::commands::Json;
using vantorlix::commands::Result;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;
namespace http = vantorlix::platform::http;
namespace build_config = vantorlix::build_config;

// Requests that wait on a server that never answers hold no worker thread: with two workers, a quick lookup
// still completes while all of them are pending.
TEST(NetworkWait, StalledRequestsDoNotDelayAQuickLookup) {
    constexpr int kStalled = 64;
    asio::thread_pool pool(2);
    http::Reactor reactor;
    ReleaseServer server;
    server.route("/stall", Route::silence());
    server.route(ReleaseServer::latest_path(build_config::github_owner(), build_config::github_repo()),
                 Route::json({{"tag_name", "v-quick"}}));
    ::setenv("VANTORLIX_TEST_API_BASE", server.base_url().c_str(), 1);

    auto client = http::Client::create(reactor).value();
    std::atomic<int> finished{0};
    std::promise<void> all_finished;
    for (int i = 0; i < kStalled; ++i) {
        asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                auto response = co_await client.get(server.base_url() + "/stall");
                EXPECT_FALSE(response.has_value());
                if (finished.fetch_add(1) + 1 == kStalled) all_finished.set_value();
            },
            asio::detached);
    }
    ASSERT_TRUE(server.wait_for_requests(kStalled, 30s))
        << "the stalled requests did not all reach the server";

    const Result quick = vantorlix::fixtures::run_async(
        pool.get_executor(), vantorlix::commands::get_latest_version(reactor), 30s);
    EXPECT_EQ(quick, Result(Json("v-quick")));
    EXPECT_EQ(finished.load(), 0) << "a stalled request ended before the quick one";

    server.close_connections();
    EXPECT_EQ(all_finished.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(finished.load(), kStalled);
    ::unsetenv("VANTORLIX_TEST_API_BASE");
}

}  // namespace
