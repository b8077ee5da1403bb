/*
 * Checks the latest-version lookup against a local release server. Each test routes the release
 * path to a canned response, runs get_latest_version to completion on a thread pool through
 * run_async, and compares the Result, which holds either the trimmed tag or an error message, each
 * as a JSON string. SetUp points the lookup at the server through an environment variable and
 * TearDown removes it, so every lookup must run between the two. The server's recorded requests
 * show what the lookup sends.
 */
#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "commands/core/build_config.hpp"
#include "commands/core/release_lookup.hpp"
#include "commands/game/latest_version.hpp"
#include "release_server.hpp"
#include "run_async.hpp"

namespace {

using namespace std::chrono_literals;
using vantorlix::commands::get_latest_version;
using vantorlix::commands::Json;
using vantorlix::commands::Result;
using vantorlix::fixtures::BodyLength;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;
using vantorlix::fixtures::run_async;
namespace build_config = vantorlix::build_config;
namespace http = vantorlix::platform::http;

class LatestVersion : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VANTORLIX_TEST_API_BASE", server_.base_url().c_str(), 1);
        // The lookup never sends the access token, whatever the environment holds.
        ::setenv("GITHUB_TOKEN", "secret", 1);
    }
    // Unsetting both keeps later tests in the same process from seeing this test's server URL or
    // token.
    void TearDown() override {
        ::unsetenv("VANTORLIX_TEST_API_BASE");
        ::unsetenv("GITHUB_TOKEN");
    }

    // Derived from the build configuration's owner and repo on each call, so the routes set here
    // and the targets checked below use the very path the lookup asks for.
    std::string latest_path() const {
        return ReleaseServer::latest_path(build_config::github_owner(), build_config::github_repo());
    }

    // Blocks until the lookup finishes on pool_. Tests pass a shorter limit, such as 300 ms, only
    // where they wait for a time-out.
    Result lookup(std::chrono::milliseconds limit = vantorlix::commands::kLatestVersionLimit) {
        return run_async(pool_.get_executor(), get_latest_version(reactor_, limit));
    }

    asio::thread_pool pool_{2};
    http::Reactor reactor_;
    ReleaseServer server_;
};

TEST_F(LatestVersion, AnswersTheTagOrTheMessageOfWhatWentWrong) {
    struct Case {
        const char* name;
        Route route;
        Result expected;
    };
    // ok("v1") is a success holding the JSON string "v1"; fails puts its message on the error
    // side.
    const auto ok = [](const char* tag) { return Result(Json(tag)); };
    const auto fails = [](const char* message) { return Result(std::unexpected(Json(message))); };
    // The table fixes these rules. White space around the tag, Unicode included, is trimmed and
    // inner blanks are kept. An empty or all-blank tag is an empty success. The tag must be a JSON
    // string under the exact key of an object body. Statuses up to 299 succeed. A status of 300 or
    // more answers "HTTP error: " with the code and its reason phrase, or "<unknown status code>"
    // for a code with none, such as 499.
    const Case cases[] = {
        {"plain tag", Route::json({{"tag_name", "v1.2.3"}, {"assets", Json::array()}}), ok("v1.2.3")},
        // As the installed version reads back.
        {"blanks trimmed", Route::json({{"tag_name", " v1 "}}), ok("v1")},
        {"unicode white space trimmed", Route::json({{"tag_name", "\u3000v1.0\u00a0\u2029"}}), ok("v1.0")},
        {"inner blank kept", Route::json({{"tag_name", "v1 beta"}}), ok("v1 beta")},
        {"only white space", Route::json({{"tag_name", "\u00a0 "}}), ok("")},
        {"empty tag", Route::json({{"tag_name", ""}}), ok("")},
        {"no game asset needed", Route::json({{"tag_name", "v2"}, {"assets", {{{"name", "other.zip"}}}}}),
         ok("v2")},
        {"tag as number", Route::text(R"({"tag_name": 1.2})"), fails("Missing tag_name in response")},
        {"tag as null", Route::json({{"tag_name", nullptr}}), fails("Missing tag_name in response")},
        {"key in other case", Route::json({{"Tag_Name", "v1"}}), fails("Missing tag_name in response")},
        {"body is an array", Route::text(R"(["tag_name", "v1"])"), fails("Missing tag_name in response")},
        {"body is a string", Route::text(R"("v1")"), fails("Missing tag_name in response")},
        {"status 299 is success", Route::json({{"tag_name", "v3"}}, 299), ok("v3")},
        {"status 300", Route::json({{"tag_name", "v3"}}, 300), fails("HTTP error: 300 Multiple Choices")},
        {"status 404", Route::text("{}", 404), fails("HTTP error: 404 Not Found")},
        {"status 403", Route::text("{}", 403), fails("HTTP error: 403 Forbidden")},
        {"status without phrase", Route::text("{}", 499), fails("HTTP error: 499 <unknown status code>")},
    };
    for (const auto& c : cases) {
        server_.route(latest_path(), c.route);
        EXPECT_EQ(lookup(), c.expected) << c.name;
    }

    // This is checked after all cases, so every recorded request, one per case, must be a GET of
    // the latest path with the build's user agent. None may carry an Authorization header, even
    // though SetUp put a token in the environment.
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, latest_path());
        EXPECT_EQ(request.header("User-Agent"), std::string(build_config::user_agent()));
        EXPECT_FALSE(request.header("Authorization").has_value());
    }
}

TEST_F(LatestVersion, BodyThatIsNotJsonIsAJsonError) {
    for (const char* body : {"<html><body>rate limited</body></html>", "", "{\"tag_name\": \"v1\""}) {
        server_.route(latest_path(), Route::text(body));
        const auto got = lookup();
        ASSERT_FALSE(got.has_value()) << body;
        ASSERT_TRUE(got.error().is_string());
        EXPECT_TRUE(got.error().get<std::string>().starts_with("JSON error: ")) << got.error();
        // The message must be longer than the prefix alone, so the parser's own description
        // follows it.
        EXPECT_GT(got.error().get<std::string>().size(), std::string("JSON error: ").size());
    }
}

TEST_F(LatestVersion, FollowsARedirectToTheRelease) {
    server_.route(latest_path(), Route::redirect("/moved"));
    server_.route("/moved", Route::json({{"tag_name", "v9"}}));
    EXPECT_EQ(lookup(), Result(Json("v9")));
}

// These are three ways no whole answer arrives. Each is reported with the "Request error: " prefix
// rather than as a JSON or HTTP error.
TEST_F(LatestVersion, SendingFailuresAndExpiriesAreRequestErrors) {
    server_.route(latest_path(), Route::silence());
    const auto silent = lookup(300ms);
    ASSERT_FALSE(silent.has_value());
    EXPECT_TRUE(silent.error().get<std::string>().starts_with("Request error: ")) << silent.error();

    // The limit runs out while the body is still coming: the answer never arrived, it is not bad JSON.
    Route stalls = Route::json({{"tag_name", "v1"}, {"padding", std::string(2000, 'x')}});
    // Only the first 20 bytes go out, far short of the 2000-character padding, so the document is
    // still incomplete when the 300 ms run out.
    stalls.stall_after = 20;
    server_.route(latest_path(), stalls);
    const auto stalled = lookup(300ms);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stalled.error().get<std::string>().starts_with("Request error: ")) << stalled.error();

    std::string nobody;
    {
        // The server is destroyed at the end of the block, so its former URL has nobody listening.
        ReleaseServer gone;
        nobody = gone.base_url();
    }
    ::setenv("VANTORLIX_TEST_API_BASE", nobody.c_str(), 1);
    const auto refused = lookup();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().get<std::string>().starts_with("Request error: ")) << refused.error();
}

TEST_F(LatestVersion, DocumentOverSixteenMebibytesIsAJsonError) {
    // kLimit is 16 << 20 = 16,777,216 bytes. The body string alone has that many characters, so
    // the document with its keys and tag goes over the limit under both framings, and the message
    // must name 16777216.
    constexpr std::size_t kLimit = std::size_t{16} << 20;
    const Json huge = {{"tag_name", "v1"}, {"body", std::string(kLimit, 'x')}};
    for (BodyLength framing : {BodyLength::Announced, BodyLength::Chunked}) {
        Route route = Route::json(huge);
        route.length = framing;
        server_.route(latest_path(), route);
        const auto got = lookup();
        server_.close_connections();
        ASSERT_FALSE(got.has_value());
        ASSERT_TRUE(got.error().is_string());
        const auto message = got.error().get<std::string>();
        EXPECT_TRUE(message.starts_with("JSON error: ")) << message;
        EXPECT_NE(message.find(std::to_string(kLimit)), std::string::npos) << message;
    }
    // Just under the limit is an ordinary document.
    server_.route(latest_path(), Route::json({{"tag_name", "v2"}, {"body", std::string(kLimit - 100, 'x')}}));
    // A body of kLimit - 100 characters leaves room for the braces, keys and tag, so the whole
    // document stays under the limit.
    EXPECT_EQ(lookup(), Result(Json("v2")));
}

// Documents inside the limit that nest millions of levels or hold millions of objects are read to their end.
TEST_F(LatestVersion, DeepAndWideDocumentsAnswerTheirTag) {
    // The deep document holds 8,000,000 opening and 8,000,000 closing brackets, 16,000,000
    // characters. The wide one repeats a three-character empty object 5,500,000 times, 16,500,000
    // characters. With their wrappers both stay under 16,777,216, as the assertion below checks.
    constexpr std::size_t kLevels = 8'000'000;
    std::string wide = R"({"assets": [)";
    for (int i = 0; i < 5'500'000; ++i)
        wide += "{},";
    wide += R"({}], "tag_name": "wide"})";
    const std::pair<std::string, std::string> documents[] = {
        {"deep",
         R"({"x": )" + std::string(kLevels, '[') + std::string(kLevels, ']') + R"(, "tag_name": "deep"})"},
        {"wide", std::move(wide)},
    };
    for (const auto& [tag, text] : documents) {
        ASSERT_LE(text.size(), vantorlix::commands::kReleaseDocumentLimit);
        server_.route(latest_path(), Route::text(text));
        EXPECT_EQ(lookup(), Result(Json(tag)));
    }
}

TEST_F(LatestVersion, EveryLookupOnAConnectionOfItsOwn) {
    // The server offers to keep the connection open. Three lookups must still be three accepted
    // connections, so no connection is reused.
    Route kept = Route::json({{"tag_name", "v1"}});
    kept.keep_alive = true;
    server_.route(latest_path(), kept);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(lookup(), Result(Json("v1"))) << i;
    EXPECT_EQ(server_.connections_accepted(), 3u);
}

}  // namespace
