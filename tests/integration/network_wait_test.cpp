/*
 * Checks that 64 GET requests stalled on a route that never answers leave a two-thread pool free
 * to complete a latest-version lookup against the same fixture server. Each stalled coroutine
 * holds the shared Stalled record, and the last one to finish fulfils its promise. Pointing
 * VANTORLIX_TEST_API_BASE at the server sends the lookup there. Closing the server's connections
 * afterwards ends every stalled request without a response.
 */
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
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

// What the stalled requests report, shared with them so that a test that stops early leaves them nothing
// dangling to touch.
struct Stalled {
    explicit Stalled(int requests) : count(requests) {}
    const int count;
    std::atomic<int> finished{0};
    std::atomic<int> answered{0};
    std::promise<void> all_finished;
};

// Requests that wait on a server that never answers hold no worker thread: with two workers, a quick lookup
// still completes while all of them are pending.
TEST(NetworkWait, StalledRequestsDoNotDelayAQuickLookup) {
    asio::thread_pool pool(2);
    http::Reactor reactor;
    ReleaseServer server;
    server.route("/stall", Route::silence());
    server.route(ReleaseServer::latest_path(build_config::github_owner(), build_config::github_repo()),
                 Route::json({{"tag_name", "v-quick"}}));
    ::setenv("VANTORLIX_TEST_API_BASE", server.base_url().c_str(), 1);
    // Unsets the variable on every exit from the test, including a failed ASSERT that returns
    // early.
    struct Unset {
        ~Unset() { ::unsetenv("VANTORLIX_TEST_API_BASE"); }
    } unset;

    // Each coroutine holds its own copy of this shared_ptr, so the record outlives the test if
    // requests are still pending.
    auto stalled = std::make_shared<Stalled>(64);
    auto client = http::Client::create(reactor).value();
    for (int i = 0; i < stalled->count; ++i) {
        asio::co_spawn(
            pool,
            [stalled, client, url = server.base_url() + "/stall"]() -> asio::awaitable<void> {
                auto response = co_await client.get(url);
                if (response) ++stalled->answered;
                // fetch_add returns the prior count: the 64th finisher sees 63, and 63 + 1 == 64,
                // so the promise is set exactly once.
                if (stalled->finished.fetch_add(1) + 1 == stalled->count) stalled->all_finished.set_value();
            },
            asio::detached);
    }
    auto all_finished = stalled->all_finished.get_future();
    // Without this wait, the quick lookup could finish before the stalled requests were even
    // pending.
    ASSERT_TRUE(server.wait_for_requests(64, 30s)) << "the stalled requests did not all reach the server";

    const Result quick = vantorlix::fixtures::run_async(
        pool.get_executor(), vantorlix::commands::get_latest_version(reactor), 30s);
    EXPECT_EQ(quick, Result(Json("v-quick")));
    // Zero here shows the quick answer arrived while all 64 were still waiting.
    EXPECT_EQ(stalled->finished.load(), 0) << "a stalled request ended before the quick one";

    server.close_connections();
    ASSERT_EQ(all_finished.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(stalled->finished.load(), stalled->count);
    // After the connections close, each request ends with an error rather than a response.
    EXPECT_EQ(stalled->answered.load(), 0);
}

}  // namespace
