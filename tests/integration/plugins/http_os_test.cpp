/*
 * Tests the HTTP and OS plugins with a page whose context grants their commands. A fetch follows a
 * redirect and answers the final status, body bytes and headers. Malformed requests are refused
 * without reaching the server, and the locale command derives a language tag from the locale
 * environment variables.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "framework/plugins/http.hpp"
#include "framework/plugins/os.hpp"
#include "integration/page_driver.hpp"
#include "release_server.hpp"

namespace {

using nlohmann::json;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;
using vantorlix::testing::PageDriver;

// The page's grants never include these plugins; here a context grants them to test what they do.
PageDriver granted_page() {
    // Only these two plugins are registered, so the page reaches nothing else.
    framework::Builder builder;
    builder.plugin(framework::make_http_plugin()).plugin(framework::make_os_plugin());
    auto context = vantorlix::testing::main_window_context();
    vantorlix::testing::grant(
        context, {"plugin:http|fetch", "plugin:os|platform", "plugin:os|family", "plugin:os|arch",
                  "plugin:os|version", "plugin:os|locale", "plugin:os|hostname"});
    return PageDriver(std::move(builder), std::move(context));
}

// Builds a body the way the fetch answers it, as an array of byte values; the unsigned char cast
// keeps bytes above 127 from turning negative where char is signed.
json bytes_of(std::string_view text) {
    json bytes = json::array();
    for (char c : text)
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

TEST(HttpPlugin, FetchesWithMethodHeadersAndBodyAndAnswersTheFinalResponse) {
    ReleaseServer server;
    // The explicit length keeps the embedded zero byte, which the C-string constructor would cut
    // off.
    auto route = Route::text(std::string("caf\xc3\xa9\0!", 7), 201);
    route.headers.push_back({"X-Answer", "42"});
    server.route("/final", route);
    // /start answers 303 to /final. The recorded GET for the second request shows the method
    // changed on the redirect, while status and body come from /final.
    server.route("/start", Route::redirect("/final", 303));
    auto page = granted_page();

    auto answer = page.call("plugin:http|fetch", {{"url", server.base_url() + "/start"},
                                                  {"method", "POST"},
                                                  {"headers", {{"X-Token", "t1"}}},
                                                  {"body", "a=1"}});
    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["status"], 201);
    EXPECT_EQ(answer["ok"]["body"], bytes_of(std::string("caf\xc3\xa9\0!", 7)));
    bool saw_answer_header = false;
    // Headers arrive as [name, value] pairs, and the route's extra header must be among them.
    for (const auto& header : answer["ok"]["headers"])
        saw_answer_header = saw_answer_header || header == json::array({"X-Answer", "42"});
    EXPECT_TRUE(saw_answer_header) << answer["ok"]["headers"];
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("X-Token"), "t1");
    EXPECT_EQ(requests[1].method, "GET");

    struct Case {
        json args;
        std::string error_part;
    };
    // The file URL has an empty error part, so any error passes for it. The others must name the
    // rejected argument: a method with a space, a header value with CR LF, a body byte of 256 and
    // a missing url.
    const Case refused[] = {
        {{{"url", "file:///etc/passwd"}}, ""},
        {{{"url", server.base_url() + "/final"}, {"method", "GE T"}}, "invalid HTTP method"},
        {{{"url", server.base_url() + "/final"}, {"headers", {{"X-Bad", "a\r\nInjected: 1"}}}},
         "invalid HTTP header"},
        {{{"url", server.base_url() + "/final"}, {"body", {1, 256}}}, "invalid args `body`"},
        {{{"method", "GET"}}, "invalid args `url`"},
    };
    for (const auto& c : refused) {
        auto failed = page.call("plugin:http|fetch", c.args);
        ASSERT_TRUE(failed.contains("err")) << c.args << ": " << failed;
        EXPECT_NE(failed["err"].get<std::string>().find(c.error_part), std::string::npos) << failed;
    }
    // Still two requests, so none of the refused fetches reached the server.
    EXPECT_EQ(server.requests().size(), 2U) << "a refused request reached the server";
}

TEST(OsPlugin, AnswersThePlatformAndTheUsersLanguage) {
    auto page = granted_page();
    EXPECT_EQ(page.call("plugin:os|platform"), (json{{"ok", "linux"}}));
    EXPECT_EQ(page.call("plugin:os|family"), (json{{"ok", "unix"}}));
    for (const char* cmd : {"plugin:os|arch", "plugin:os|version", "plugin:os|hostname"}) {
        auto answer = page.call(cmd);
        EXPECT_TRUE(answer["ok"].is_string() && !answer["ok"].get<std::string>().empty()) << cmd << answer;
    }
    // Copies are taken because a later setenv may overwrite the strings getenv returned; saved
    // only records which variables were set.
    const char* saved[] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    const std::string copies[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                                  saved[2] ? saved[2] : ""};
    struct Case {
        const char* lc_all;
        const char* lang;
        json tag;
    };
    // A non-empty LC_ALL wins over LANG. Codeset and modifier are dropped and the underscore
    // becomes a hyphen, so fr_FR.UTF-8 gives fr-FR, while C, POSIX and an empty value give null.
    const Case cases[] = {
        {"", "fr_FR.UTF-8", "fr-FR"}, {"", "de_DE@euro", "de-DE"}, {"en_GB", "fr_FR", "en-GB"},
        {"", "C.UTF-8", nullptr},     {"", "POSIX", nullptr},      {"", "", nullptr},
    };
    // Unset so that only LC_ALL and LANG decide the cases.
    unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        setenv("LC_ALL", c.lc_all, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(page.call("plugin:os|locale"), (json{{"ok", c.tag}})) << c.lc_all << " / " << c.lang;
    }
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Restores each variable to its saved copy, or removes it if it was not set before.
    for (int i = 0; i < 3; ++i) {
        if (saved[i] != nullptr) {
            setenv(names[i], copies[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
}

}  // namespace
