/*
 * Tests the HTTP client against the local ReleaseServer fixture. Each test routes paths to canned
 * responses with a chosen framing, piece size, delay, stall or drop, and fetches them through a
 * Client made on the fixture's reactor. The coroutine runs to completion on a thread pool through
 * run_async. collect turns a response into a Fetched record by reading next_chunk until the body
 * ends or fails, so tests can check the status, announced length, headers, the bytes that arrived
 * and the error that ended them. Tests cover redirects and where Authorization follows them,
 * header checks, time limits and minimum rates, back-pressure, body limits, connection reuse and
 * JSON parsing.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "platform/http/http.hpp"
#include "release_server.hpp"
#include "run_async.hpp"

namespace {

using namespace std::chrono_literals;
using vantorlix::fixtures::BodyLength;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;
using vantorlix::fixtures::run_async;
namespace http = vantorlix::platform::http;

// Records what collect saw. status stays 0 and had_response stays false when the request failed
// before any response. chunks hold the body pieces in arrival order.
struct Fetched {
    long status = 0;
    std::optional<std::uint64_t> length;
    http::Headers headers;
    std::vector<std::string> chunks;
    std::optional<http::Error> error;  // of the request, or of the body after `chunks`
    bool had_response = false;

    std::string body() const {
        std::string all;
        for (const auto& c : chunks)
            all += c;
        return all;
    }
};

// Bytes that differ from one position to the next, so that a lost, doubled or reordered piece shows.
std::string pattern(std::size_t size) {
    // Builds the repeating block byte by byte. For example, i = 0 gives 'a', i = 1 gives 'a' + 7 +
    // 1 = 'i', and i = 2 gives 'a' + 14 + 2 = 'q'.
    std::string block(4093, '\0');  // a prime length, out of step with every buffer size
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + (i * 7) % 26 + (i % 3));
    std::string text;
    // Reserving one extra block lets the last append overshoot before resize cuts the text to
    // size.
    text.reserve(size + block.size());
    while (text.size() < size)
        text += block;
    text.resize(size);
    return text;
}

class HttpClient : public ::testing::Test {
  protected:
    // Declared before the reactor, so that the reactor ends first and answers what still waits.
    asio::thread_pool pool_{2};
    http::Reactor reactor_;
    ReleaseServer server_;

    // Each call makes a new Client with its own default headers and blocks until collect has
    // finished on pool_.
    Fetched fetch(const std::string& url, http::RequestOptions options = {}, http::Headers defaults = {}) {
        auto client = http::Client::create(reactor_, std::move(defaults));
        EXPECT_TRUE(client.has_value());
        return run_async(pool_.get_executor(), collect(*client, url, std::move(options)));
    }

    // Takes the client by value, so the coroutine owns it across its suspensions. A failed get
    // returns at once with only error set.
    static asio::awaitable<Fetched> collect(http::Client client, std::string url,
                                            http::RequestOptions options) {
        Fetched out;
        auto response = co_await client.get(std::move(url), std::move(options));
        if (!response) {
            out.error = response.error();
            co_return out;
        }
        out.had_response = true;
        out.status = response->status();
        out.length = response->content_length();
        out.headers = response->headers();
        for (;;) {
            auto chunk = co_await response->next_chunk();
            // An error from next_chunk ends the body after the chunks already kept. An empty chunk
            // result marks the body's normal end.
            if (!chunk) {
                out.error = chunk.error();
                break;
            }
            if (!*chunk) break;
            out.chunks.emplace_back(reinterpret_cast<const char*>((*chunk)->data()), (*chunk)->size());
        }
        co_return out;
    }

    std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
};

TEST_F(HttpClient, ReportsStatusAnnouncedLengthAndBodyForEveryFraming) {
    struct Case {
        const char* name;
        int status;
        BodyLength framing;
        std::size_t size;
        std::optional<std::uint64_t> announced;
    };
    const Case cases[] = {
        {"announced", 200, BodyLength::Announced, 1000, 1000},
        {"empty announced", 200, BodyLength::Announced, 0, 0},
        {"chunked has no length", 200, BodyLength::Chunked, 70000, std::nullopt},
        {"close-delimited has no length", 200, BodyLength::UntilClose, 5000, std::nullopt},
        {"error status still has a body", 404, BodyLength::Announced, 9, 9},
        {"odd status", 299, BodyLength::Announced, 3, 3},
    };
    for (const auto& c : cases) {
        Route route = Route::text(pattern(c.size), c.status);
        route.length = c.framing;
        // Sends the body in 777-byte pieces, out of step with the 4093-byte pattern block.
        route.pieces = {777};
        // Each case routes its own index as the path, "/0" to "/5", so no case reuses another's
        // route.
        const std::string path = std::string("/") + std::to_string(&c - cases);
        server_.route(path, route);
        const auto got = fetch(url(path));
        ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
        EXPECT_EQ(got.status, c.status) << c.name;
        // Only Content-Length framing announces a length; chunked and close-delimited bodies
        // answer nullopt. A 404 or 299 status still delivers its body without error.
        EXPECT_EQ(got.length, c.announced) << c.name;
        EXPECT_EQ(got.body(), pattern(c.size)) << c.name;
    }
}

TEST_F(HttpClient, FollowsTenRedirectsButNotEleven) {
    // /hopN redirects to /hop(N+1) for N from 0 to 10, and /hop11 answers.
    for (int hop = 0; hop < 11; ++hop) {
        server_.route("/hop" + std::to_string(hop), Route::redirect("/hop" + std::to_string(hop + 1)));
    }
    server_.route("/hop11", Route::text("arrived"));

    // From /hop1 it takes exactly ten redirects to reach /hop11, which succeeds.
    const auto ten = fetch(url("/hop1"));
    ASSERT_FALSE(ten.error) << ten.error->message;
    EXPECT_EQ(ten.status, 200);
    EXPECT_EQ(ten.body(), "arrived");

    // From /hop0 it takes eleven. The client gives up before any response, with a message naming
    // the redirect.
    const auto eleven = fetch(url("/hop0"));
    ASSERT_TRUE(eleven.error);
    EXPECT_FALSE(eleven.had_response);
    EXPECT_NE(eleven.error->message.find("redirect"), std::string::npos) << eleven.error->message;
}

TEST_F(HttpClient, RedirectWithoutTargetIsTheFinalResponse) {
    // A 301 with no target to follow is handed back as the final response, not as an error.
    server_.route("/moved", Route::text("", 301));
    const auto got = fetch(url("/moved"));
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.status, 301);
}

// A redirect's own header lines and length stay with it: what the caller sees is the final response's alone.
TEST_F(HttpClient, HeadersAndLengthAreTheFinalResponsesOwn) {
    using Line = std::pair<std::string, std::string>;
    struct Case {
        const char* name;
        bool redirected;
        BodyLength framing;
        std::optional<std::uint64_t> length;
        Line framing_line;
    };
    const Case cases[] = {
        {"direct", false, BodyLength::Announced, 4, {"Content-Length", "4"}},
        {"redirected, announced", true, BodyLength::Announced, 4, {"Content-Length", "4"}},
        {"redirected, chunked", true, BodyLength::Chunked, std::nullopt, {"Transfer-Encoding", "chunked"}},
    };
    for (const auto& c : cases) {
        // Each case lands on its own path. The redirected cases start at that path plus "/hop".
        const std::string land = "/land" + std::to_string(&c - cases);
        Route final_route = Route::text("done");
        final_route.length = c.framing;
        // Blanks around a value are not part of it.
        final_route.headers = {{"X-Served-By", " land\t"}, {"x-served-by", "again"}};
        server_.route(land, final_route);
        Route hop = Route::redirect(land);
        hop.headers.emplace_back("X-Served-By", "hop");
        // The hop carries an 8-byte body, so its length differs from the final 4 and would show if
        // it leaked into the response.
        hop.body = std::make_shared<const std::string>("moved on");
        server_.route(land + "/hop", hop);

        const auto got = fetch(url(c.redirected ? land + "/hop" : land));
        ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
        EXPECT_EQ(got.status, 200) << c.name;
        EXPECT_EQ(got.length, c.length) << c.name;
        std::vector<Line> seen;
        for (const auto& header : got.headers)
            seen.emplace_back(header.name, header.value);
        // The expected headers are the final route's lines in order, with both spellings of the
        // name kept and " land\t" trimmed, followed by the framing line and Connection: close.
        // Nothing of the hop's may appear.
        const std::vector<Line> sent = {
            {"X-Served-By", "land"}, {"x-served-by", "again"}, c.framing_line, {"Connection", "close"}};
        EXPECT_EQ(seen, sent) << c.name;
        EXPECT_EQ(got.body(), "done") << c.name;
    }
}

TEST_F(HttpClient, AuthorizationStaysWithItsHostAndPort) {
    ReleaseServer other;
    other.route("/final", Route::text("done"));
    server_.route("/final", Route::text("done"));
    struct Case {
        const char* name;
        std::string target;
        const ReleaseServer* lands_on;
        bool keeps_authorization;
    };
    // Authorization follows a redirect only to the same host and port. Another port drops it, and
    // so does the same server reached under the host name localhost.
    const Case cases[] = {
        {"same host and port", server_.base_url() + "/final", &server_, true},
        {"relative target", "/final", &server_, true},
        {"another port", other.base_url() + "/final", &other, false},
        {"another host name, same port", "http://localhost:" + std::to_string(server_.port()) + "/final",
         &server_, false},
    };
    for (const auto& c : cases) {
        const std::string from = "/from" + std::to_string(&c - cases);
        server_.route(from, Route::redirect(c.target));
        // Comparing this count with the one after the fetch shows the redirect really landed on
        // the expected server.
        const auto before = c.lands_on->requests().size();
        const auto got =
            fetch(url(from), {.headers = {{"Authorization", "token secret"}}}, {{"User-Agent", "agent"}});
        ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
        ASSERT_EQ(got.body(), "done") << c.name;

        const auto seen = c.lands_on->requests();
        ASSERT_GT(seen.size(), before) << c.name;
        const auto& last = seen.back();
        EXPECT_EQ(last.target, "/final") << c.name;
        EXPECT_EQ(last.header("Authorization").has_value(), c.keeps_authorization) << c.name;
        // The client's default User-Agent follows every hop, unlike Authorization.
        EXPECT_EQ(last.header("User-Agent"), "agent") << c.name;
        const auto origin = server_.requests();
        const auto first =
            std::find_if(origin.begin(), origin.end(), [&](const auto& r) { return r.target == from; });
        ASSERT_NE(first, origin.end()) << c.name;
        // The first request, before the redirect, carried the token in every case.
        EXPECT_EQ(first->header("Authorization"), "token secret") << c.name;
    }
}

TEST_F(HttpClient, SendsHeadersAsGivenAndRefusesLineBreaks) {
    server_.route("/h", Route::text("ok"));
    // A per-request header replaces a default of the same name whatever its case, so "user-agent"
    // overrides "User-Agent" and only one is sent. An empty value is sent as empty.
    const auto got = fetch(url("/h"), {.headers = {{"X-Empty", ""}, {"user-agent", "override"}}},
                           {{"User-Agent", "default"}, {"X-Default", "kept"}});
    ASSERT_FALSE(got.error) << got.error->message;
    const auto seen = server_.requests().back();
    EXPECT_EQ(seen.header("X-Empty"), "");
    EXPECT_EQ(seen.header("User-Agent"), "override");
    EXPECT_EQ(seen.header("X-Default"), "kept");
    int user_agents = 0;
    for (const auto& [name, value] : seen.headers)
        user_agents += name == "User-Agent" || name == "user-agent";
    EXPECT_EQ(user_agents, 1);

    const auto requests_before = server_.requests().size();
    // Values holding CR or LF, alone or paired, are refused before sending. The count compared
    // below shows that none of these requests reached the server.
    for (const char* bad : {"token a\r\nX-Injected: 1", "token a\nb", "token \r"}) {
        const auto refused = fetch(url("/h"), {.headers = {{"Authorization", bad}}});
        ASSERT_TRUE(refused.error) << bad;
        EXPECT_FALSE(refused.had_response);
    }
    // Client::create refuses a header name containing a space and a default value containing a
    // line break.
    EXPECT_FALSE(http::Client::create(reactor_, {{"Bad Name", "x"}}).has_value());
    EXPECT_FALSE(http::Client::create(reactor_, {{"User-Agent", "a\r\nb"}}).has_value());
    EXPECT_EQ(server_.requests().size(), requests_before);
}

TEST_F(HttpClient, FailsToSendWithTheClientsDescription) {
    // A port that was free a moment ago and has nobody listening now.
    std::string refused;
    {
        ReleaseServer gone;
        refused = gone.base_url() + "/";
    }
    // A refused port, a string that is not a URL, and a file URL each fail with Kind::Failed
    // before any response, and each carries a non-empty message.
    for (const std::string& target :
         {refused, std::string("not a url"), std::string("file:///etc/hostname")}) {
        const auto got = fetch(target);
        ASSERT_TRUE(got.error) << target;
        EXPECT_FALSE(got.had_response) << target;
        EXPECT_EQ(got.error->kind, http::Error::Kind::Failed) << target;
        EXPECT_FALSE(got.error->message.empty()) << target;
    }
}

TEST_F(HttpClient, ConnectionLostMidBodyEndsTheStreamWithAnErrorAfterTheDataThatCame) {
    // Each framing sends the 4000-byte pattern in 500-byte pieces and drops the connection after
    // 1500 body bytes.
    for (BodyLength framing : {BodyLength::Announced, BodyLength::Chunked, BodyLength::UntilClose}) {
        Route route = Route::text(pattern(4000));
        route.length = framing;
        route.pieces = {500};
        route.drop_after = 1500;
        server_.route("/drop", route);
        const auto got = fetch(url("/drop"));
        ASSERT_TRUE(got.had_response);
        ASSERT_TRUE(got.error) << static_cast<int>(framing);
        EXPECT_EQ(got.error->kind, http::Error::Kind::Failed);
        // Whatever arrived must be an exact prefix of the pattern, at most 1500 bytes, followed by
        // a Failed error.
        EXPECT_EQ(got.body(), pattern(4000).substr(0, got.body().size()));
        EXPECT_LE(got.body().size(), 1500u);
    }
}

TEST_F(HttpClient, ShortAnnouncedBodyIsAnError) {
    Route route = Route::text("only this");
    // The header announces 100 bytes but only the 9 of "only this" come, so the body ends in an
    // error after them.
    route.content_length = 100;
    server_.route("/short", route);
    const auto got = fetch(url("/short"));
    ASSERT_TRUE(got.had_response);
    EXPECT_EQ(got.length, 100u);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.body(), "only this");
}

TEST_F(HttpClient, TimeLimitsEndSilentAndStalledExchanges) {
    server_.route("/silent", Route::silence());
    Route stalls = Route::text(pattern(1000));
    stalls.stall_after = 100;
    server_.route("/stalls", stalls);

    // The whole-exchange limit of 300 ms runs out before the silent server answers, giving
    // TimedOut with no response.
    const auto timed_out = fetch(url("/silent"), {.timeout = 300ms});
    ASSERT_TRUE(timed_out.error);
    EXPECT_FALSE(timed_out.had_response);
    EXPECT_EQ(timed_out.error->kind, http::Error::Kind::TimedOut);

    // Slower than one byte a window is no data at all.
    const http::MinimumRate any_byte{.bytes_per_second = 1, .window = 300ms};
    // A floor of 1 byte per second over 300 ms asks for any byte at all in 300 ms. None comes, so
    // the result is Stalled before any response.
    const auto silent_stall = fetch(url("/silent"), {.minimum_rate = any_byte});
    ASSERT_TRUE(silent_stall.error);
    EXPECT_FALSE(silent_stall.had_response);
    EXPECT_EQ(silent_stall.error->kind, http::Error::Kind::Stalled);

    const auto body_stall = fetch(url("/stalls"), {.minimum_rate = any_byte});
    ASSERT_TRUE(body_stall.had_response);
    ASSERT_TRUE(body_stall.error);
    EXPECT_EQ(body_stall.error->kind, http::Error::Kind::Stalled);
    // The stalled body keeps the 100 bytes that came before the stall.
    EXPECT_EQ(body_stall.body(), pattern(100));

    // The whole-exchange limit covers the body too.
    const auto body_timeout = fetch(url("/stalls"), {.timeout = 400ms});
    ASSERT_TRUE(body_timeout.had_response);
    ASSERT_TRUE(body_timeout.error);
    EXPECT_EQ(body_timeout.error->kind, http::Error::Kind::TimedOut);
}

TEST_F(HttpClient, TrickleBelowTheMinimumRateEndsAsStalledWhileAFasterOneGoesOn) {
    // 256 bytes every 100 ms is at most 2.5 KiB/s (a loaded machine only makes it slower), a third of a floor
    // of 8 KiB/s: no window of 400 ms can see its share however the pieces bunch up on the way.
    constexpr std::size_t kSize = 20 * 256;
    Route trickle = Route::text(pattern(kSize));
    trickle.pieces = {256};
    trickle.piece_delay = 100ms;
    server_.route("/trickle", trickle);

    // A floor of 8192 B/s over 400 ms asks for 3276.8 bytes per window. The trickle gives about
    // 1024, so Stalled arrives before all 5120 bytes.
    const auto slow = fetch(url("/trickle"), {.minimum_rate = {{.bytes_per_second = 8192, .window = 400ms}}});
    ASSERT_TRUE(slow.had_response);
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->kind, http::Error::Kind::Stalled) << slow.error->message;
    EXPECT_LT(slow.body().size(), kSize);

    // The same trickle clears a floor below its pace. How fast it really comes depends on the machine's load,
    // so the floor is set from the pace measured in this run: an eighth of it, over a window of the whole
    // body.
    const auto start = std::chrono::steady_clock::now();
    const auto unbounded = fetch(url("/trickle"));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_FALSE(unbounded.error) << unbounded.error->message;
    // pace is in bytes per second. For example, 5120 bytes in 2000 ms gives 2560, an eighth of
    // that is 320 B/s, and the window is the full 2000 ms. The max with 1 keeps both the divisor
    // and the rate above zero.
    const auto pace = static_cast<std::int64_t>(kSize) * 1000 / std::max<std::int64_t>(took.count(), 1);
    const http::MinimumRate eighth{
        .bytes_per_second = static_cast<std::uint64_t>(std::max<std::int64_t>(pace / 8, 1)),
        .window = std::max(took, std::chrono::milliseconds(400))};
    const auto fast_enough = fetch(url("/trickle"), {.minimum_rate = eighth});
    ASSERT_FALSE(fast_enough.error) << fast_enough.error->message;
    EXPECT_EQ(fast_enough.body(), pattern(kSize));
}

TEST_F(HttpClient, SlowConsumerPausesTheTransferInsteadOfBuffering) {
    // kSize is 64 MiB, 67,108,864 bytes.
    constexpr std::size_t kSize = 64u << 20;
    const std::string expected = pattern(kSize);
    server_.route("/big", Route::text(expected));
    server_.route("/warm-up", Route::text(pattern(4u << 20)));

    // A window well beyond how long this machine, as loaded as it is now, takes to fill the client's buffers,
    // so that only time spent paused could run it out.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(fetch(url("/warm-up")).error);
    const auto fill =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The window is ten times the warm-up time but never below 200 ms; for example, a 30 ms
    // warm-up gives a 300 ms window.
    const auto window = std::max(std::chrono::milliseconds(200), 10 * fill);

    auto client = http::Client::create(reactor_).value();
    struct Outcome {
        std::uint64_t sent_while_away = 0;
        std::string body;
        std::string failure;
    };
    auto task = [&]() -> asio::awaitable<Outcome> {
        Outcome out;
        const auto sent_before = server_.body_bytes_sent();
        // Sets a floor of 1024 B/s over the measured window, which the paused time would fail at
        // once if it counted as slow.
        auto response = co_await client.get(url("/big"),
                                            {.minimum_rate = {{.bytes_per_second = 1024, .window = window}}});
        if (!response) {
            out.failure = response.error().message;
            co_return out;
        }
        // A consumer busy elsewhere, holding its thread, until the server has been held up for three windows:
        // the transfer is paused, and none of that time may count as slow.
        const auto bound = std::chrono::steady_clock::now() + 60s;
        auto last = server_.body_bytes_sent();
        auto unchanged_since = std::chrono::steady_clock::now();
        // Loops until the server's sent count has not moved for three windows, or until 60 s pass.
        // Each 20 ms sleep holds the pool thread instead of reading.
        while (std::chrono::steady_clock::now() - unchanged_since < 3 * window &&
               std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(20ms);
            if (const auto now = server_.body_bytes_sent(); now != last) {
                last = now;
                unchanged_since = std::chrono::steady_clock::now();
            }
        }
        // Counts the bytes the server got out while the consumer was away.
        out.sent_while_away = server_.body_bytes_sent() - sent_before;
        auto body = co_await response->text();
        if (!body) {
            out.failure = body.error().message;
            co_return out;
        }
        out.body = std::move(*body);
        co_return out;
    };
    const auto outcome = run_async(pool_.get_executor(), task(), 120s);
    ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
    // Socket buffers and the client's few chunk buffers hold a few megabytes, far from the whole body.
    EXPECT_LT(outcome.sent_while_away, kSize / 2);
    ASSERT_EQ(outcome.body.size(), kSize);
    EXPECT_TRUE(outcome.body == expected);
}

TEST_F(HttpClient, BodyOverTheCallersLimitIsRefusedWithoutReadingItAll) {
    constexpr std::size_t kLimit = 1u << 20;
    struct Case {
        const char* name;
        BodyLength framing;
        std::size_t size;
        bool fits;
    };
    const Case cases[] = {
        {"announced at the limit", BodyLength::Announced, kLimit, true},
        {"announced over the limit", BodyLength::Announced, kLimit + 1, false},
        {"chunked at the limit", BodyLength::Chunked, kLimit, true},
        {"chunked far over the limit", BodyLength::Chunked, 64 * kLimit, false},
        {"close-delimited far over the limit", BodyLength::UntilClose, 64 * kLimit, false},
    };
    auto client = http::Client::create(reactor_).value();
    for (const auto& c : cases) {
        Route route = Route::text(pattern(c.size));
        route.length = c.framing;
        server_.route("/doc", route);
        const auto sent_before = server_.body_bytes_sent();
        auto task = [&]() -> asio::awaitable<std::expected<std::string, http::Error>> {
            auto response = co_await client.get(url("/doc"));
            if (!response) co_return std::unexpected(response.error());
            // text(kLimit) reads at most the limit. The table puts announced bodies at the limit
            // and one byte over it, and chunked or close-delimited bodies 64 times over.
            co_return co_await response->text(kLimit);
        };
        const auto got = run_async(pool_.get_executor(), task());
        server_.close_connections();
        if (c.fits) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
            EXPECT_EQ(got->size(), c.size) << c.name;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().kind, http::Error::Kind::TooLarge) << c.name;
        // The error is TooLarge, and its message must name the limit, 1048576.
        EXPECT_NE(got.error().message.find(std::to_string(kLimit)), std::string::npos) << got.error().message;
        // Reading stopped at the limit: what the server got out is the limit plus what buffers hold.
        EXPECT_LT(server_.body_bytes_sent() - sent_before, 32 * kLimit) << c.name;
    }
}

TEST_F(HttpClient, EveryRequestOpensItsOwnConnection) {
    Route kept = Route::text("again");
    // The server offers keep-alive. Three requests on one client plus one on a fresh client must
    // still open four connections.
    kept.keep_alive = true;
    server_.route("/kept", kept);
    auto client = http::Client::create(reactor_).value();
    auto three = [&]() -> asio::awaitable<int> {
        int answered = 0;
        for (int i = 0; i < 3; ++i) {
            auto response = co_await client.get(url("/kept"));
            if (!response) co_return answered;
            auto body = co_await response->text();
            if (body && *body == "again") ++answered;
        }
        co_return answered;
    };
    ASSERT_EQ(run_async(pool_.get_executor(), three()), 3);
    // A fresh client sees no connection of the old one either.
    ASSERT_FALSE(fetch(url("/kept")).error);
    EXPECT_EQ(server_.requests().size(), 4u);
    EXPECT_EQ(server_.connections_accepted(), 4u);
}

TEST_F(HttpClient, BodyParsedAsJsonOrItsParseError) {
    server_.route("/doc", Route::json({{"tag_name", "v1"}}));
    server_.route("/html", Route::text("<html>hello</html>"));
    auto client = http::Client::create(reactor_).value();
    auto parse = [&](std::string path) -> asio::awaitable<std::expected<nlohmann::json, http::Error>> {
        auto response = co_await client.get(url(path));
        if (!response) co_return std::unexpected(response.error());
        co_return co_await response->json();
    };
    const auto doc = run_async(pool_.get_executor(), parse("/doc"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["tag_name"], "v1");
    const auto html = run_async(pool_.get_executor(), parse("/html"));
    ASSERT_FALSE(html.has_value());
    // An HTML body fails as Kind::Parse, with the JSON parser's "parse error" text in the message.
    EXPECT_EQ(html.error().kind, http::Error::Kind::Parse);
    EXPECT_NE(html.error().message.find("parse error"), std::string::npos) << html.error().message;
}

TEST_F(HttpClient, DroppingAResponseMidBodyLeavesTheClientUsable) {
    Route stalls = Route::text(pattern(1000));
    stalls.stall_after = 10;
    server_.route("/stalls", stalls);
    server_.route("/next", Route::text("next"));
    auto client = http::Client::create(reactor_).value();
    auto task = [&]() -> asio::awaitable<std::string> {
        {
            // The response is destroyed at the end of this block while its body is still stalled
            // after 10 bytes.
            auto response = co_await client.get(url("/stalls"));
            auto first = co_await response->next_chunk();
            EXPECT_TRUE(first.has_value());
        }
        auto next = co_await client.get(url("/next"));
        // value_or("") turns a failed body into an empty string, so only a working second request
        // gives "next".
        co_return (co_await next->text()).value_or("");
    };
    EXPECT_EQ(run_async(pool_.get_executor(), task()), "next");
}

}  // namespace
