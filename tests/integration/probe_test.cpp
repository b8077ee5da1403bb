/*
 * Tests has_internet_access against a local ReleaseServer, pointing the probe at it through
 * VANTORLIX_TEST_PROBE_URL. Success answers mean online, including one reached by a redirect and
 * one whose body never ends. Error statuses, silence, redirect loops, unreachable servers and
 * malformed addresses mean offline. Each probe must open a connection of its own.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "commands/utils/net.hpp"
#include "release_server.hpp"
#include "run_async.hpp"

namespace {

using namespace std::chrono_literals;
using vantorlix::commands::has_internet_access;
using vantorlix::commands::Json;
using vantorlix::commands::Result;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;
using vantorlix::fixtures::run_async;
namespace http = vantorlix::platform::http;

class Probe : public ::testing::Test {
  protected:
    void TearDown() override { ::unsetenv("VANTORLIX_TEST_PROBE_URL"); }

    // Sets the address the probe reads, then runs the probe on the pool and returns its Result.
    Result probe(const std::string& url) {
        ::setenv("VANTORLIX_TEST_PROBE_URL", url.c_str(), 1);
        // Well past the probe's own limit: a probe that ignored it would not finish in time.
        return run_async(pool_.get_executor(), has_internet_access(reactor_), 20s);
    }

    asio::thread_pool pool_{2};
    http::Reactor reactor_;
};

TEST_F(Probe, OnlyATwoHundredAnswerMeansOnline) {
    struct Case {
        const char* name;
        Route route;
        bool online;
    };
    Route moved_nowhere = Route::text("", 301);
    // A 1 << 20 byte body, of which only the first 1024 bytes are sent.
    Route big_body = Route::text(std::string(1 << 20, 'x'));
    big_body.stall_after = 1024;  // the body is never read, so it never has to end
    const Case cases[] = {
        {"204", Route::text("", 204), true},
        {"200 after a redirect", Route::redirect("/portal"), true},
        {"301 without a target", moved_nowhere, false},
        {"404", Route::text("not here", 404), false},
        {"503", Route::text("busy", 503), false},
        {"accepts and never answers", Route::silence(), false},
        {"endless redirects", Route::redirect("/generate_204"), false},
        {"200 with a body that stalls", big_body, true},
    };
    // A fresh server for each case, whose connections are closed before the next case starts.
    for (const auto& c : cases) {
        ReleaseServer server;
        server.route("/generate_204", c.route);
        server.route("/portal", Route::text("<html>sign in</html>"));
        EXPECT_EQ(probe(server.base_url() + "/generate_204"), Result(Json(c.online))) << c.name;
        server.close_connections();
    }
}

// Even with keep-alive offered, three probes must mean three accepted connections.
TEST_F(Probe, EveryProbeOpensAConnectionOfItsOwn) {
    ReleaseServer server;
    Route answer = Route::text("", 204);
    answer.keep_alive = true;  // a server that would gladly serve the next probe on the same connection
    server.route("/generate_204", answer);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(probe(server.base_url() + "/generate_204"), Result(Json(true))) << i;
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connections_accepted(), 3u);
}

TEST_F(Probe, UnreachableIsOffline) {
    std::string refused;
    {
        // The server is destroyed at the end of this block, leaving its address with nothing to
        // answer.
        ReleaseServer gone;
        refused = gone.base_url() + "/generate_204";
    }
    EXPECT_EQ(probe(refused), Result(Json(false)));
    // A malformed address gives offline, not an error.
    EXPECT_EQ(probe("not a url"), Result(Json(false)));
}

}  // namespace
