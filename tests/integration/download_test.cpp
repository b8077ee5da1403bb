#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>

#include "commands/core/build_config.hpp"
#include "commands/game/download.hpp"
#include "commands/game/gameopts.hpp"
#include "commands/game/latest_version.hpp"
#include "commands/game/versions.hpp"
#include "fixtures/zip/zip_builder.hpp"
#include "integration/process.hpp"
#include "platform/fs/error_text.hpp"
#include "release_server.hpp"
#include "run_async.hpp"
#include "support/fat_disk.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = vantorlix::platform::http;
namespace build_config = vantorlix::build_config;
using namespace std::chrono_literals;
using vantorlix::commands::download_and_extract;
using vantorlix::commands::DownloadGate;
using vantorlix::commands::DownloadLimits;
using vantorlix::commands::Emit;
using vantorlix::commands::GameoptsLocks;
using vantorlix::commands::get_installed_version;
using vantorlix::commands::get_latest_version;
using vantorlix::commands::Json;
using vantorlix::commands::Result;
using vantorlix::commands::update_in_gameopts;
using vantorlix::fixtures::BodyLength;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;
using vantorlix::fixtures::run_async;
using vantorlix::platform::os_error_text;
using vantorlix::testing::build_zip;
using vantorlix::testing::PipedChild;
using vantorlix::testing::slurp;
using vantorlix::testing::SmallDisk;
using vantorlix::testing::ZipEntry;

struct Event {
    std::string name;
    Json payload;
    bool operator==(const Event&) const = default;
};

// Records what a window would receive, in order, from whichever thread sends it. `fail` names an event and
// the number of its sendings that succeed before it fails.
class Recorder {
  public:
    struct Failing {
        std::string event;
        std::size_t after = 0;
    };
    explicit Recorder(std::optional<Failing> fail = std::nullopt) : state_(std::make_shared<State>()) {
        state_->fail = std::move(fail);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() { state_->end(); }

    Emit emitter() {
        return
            [state = state_](std::string_view name, const Json& payload) -> std::expected<void, std::string> {
                std::lock_guard lock(state->mutex);
                ++state->attempts[std::string(name)];
                state->attempted.notify_all();
                if (state->fail && name == state->fail->event) {
                    if (state->fail->after == 0) {
                        state->ended = true;  // the call ends here: nothing more is coming
                        return std::unexpected(std::string("the window is gone"));
                    }
                    --state->fail->after;
                }
                state->events.push_back({std::string(name), payload});
                return {};
            };
    }
    std::vector<Event> events() const {
        std::lock_guard lock(state_->mutex);
        return state_->events;
    }
    std::vector<Json> progress() const {
        std::vector<Json> values;
        for (const auto& event : events())
            if (event.name == "download_progress") values.push_back(event.payload);
        return values;
    }
    // For `Route::before_piece`: holds piece n back until "download_progress" has been sent (or tried) n
    // times, so that every piece reaches the command as a chunk of its own however late the command gets to
    // it; after a failed sending, or once the recorder is gone, nothing is held. Safe to outlive the
    // recorder.
    std::function<void(std::size_t)> one_chunk_per_piece() const {
        return [state = state_](std::size_t piece) {
            std::unique_lock lock(state->mutex);
            state->attempted.wait_for(
                lock, 30s, [&] { return state->ended || state->attempts["download_progress"] >= piece; });
        };
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable attempted;
        std::optional<Failing> fail;
        std::vector<Event> events;
        std::map<std::string, std::size_t> attempts;
        bool ended = false;
        void end() {
            std::lock_guard lock(mutex);
            ended = true;
            attempted.notify_all();
        }
    };
    std::shared_ptr<State> state_;
};

std::string small_game() {
    const auto bytes = build_zip({ZipEntry::folder("bin/"), ZipEntry::file("bin/app.dll", "machine code", 8),
                                  ZipEntry::file("readme.txt", "hello")});
    return std::string(bytes.begin(), bytes.end());
}

Result failure(std::string message) {
    return Result(std::unexpected(Json(std::move(message))));
}

std::string error_text(const Result& result) {
    if (result || !result.error().is_string()) return "(not an error message)";
    return result.error().get<std::string>();
}

class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "download-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        base_ = root_ / "appdata";
        game_ = base_ / "game" / "release";
        ::setenv("VANTORLIX_TEST_API_BASE", server_.base_url().c_str(), 1);
        ::unsetenv("GITHUB_TOKEN");
    }
    void TearDown() override {
        ::unsetenv("VANTORLIX_TEST_API_BASE");
        ::unsetenv("GITHUB_TOKEN");
        fs::remove_all(root_);
    }

    static std::string latest_path() {
        return ReleaseServer::latest_path(build_config::github_owner(), build_config::github_repo());
    }
    std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

    // A release `tag` whose one asset "game.zip" is served by `download` at /game.zip.
    void publish(Route download, const std::string& tag = "v1.0") {
        server_.route(
            latest_path(),
            Route::json({{"tag_name", tag},
                         {"assets", {{{"name", "game.zip"}, {"browser_download_url", url("/game.zip")}}}}}));
        server_.route("/game.zip", std::move(download));
    }

    Result run(Recorder& recorder, std::string type = "r", DownloadLimits limits = {}) {
        return run_async(pool_.get_executor(), download_and_extract(reactor_, gate_, recorder.emitter(),
                                                                    base_.string(), std::move(type), limits));
    }

    // The line that has the invoke tool install into the base folder, as the page asks for it.
    std::string install_request() const {
        return Json({{"cmd", "download_and_extract"},
                     {"args", {{"destDir", base_.string()}, {"typeValue", "r"}}}})
                   .dump() +
               "\n";
    }

    Result installed(const std::string& base) {
        return run_async(pool_.get_executor(), get_installed_version(base, "r"));
    }

    std::size_t requests_to(std::string_view target) const {
        std::size_t count = 0;
        for (const auto& request : server_.requests())
            count += request.target == target ? 1 : 0;
        return count;
    }

    fs::path root_;
    fs::path base_;
    fs::path game_;
    asio::thread_pool pool_{4};
    http::Reactor reactor_;
    DownloadGate gate_;
    ReleaseServer server_;
};

TEST_F(Download, InstallsOverAnOlderVersionWithEveryEventInOrder) {
    fs::create_directories(game_);
    std::ofstream(game_ / "version.txt") << "v0.9\n";
    std::ofstream(game_ / "keep.txt") << "mine";

    // The first asset named exactly "game.zip" is the game; near misses and later ones are never fetched.
    server_.route(latest_path(),
                  Route::json({{"tag_name", "v1.0"},
                               {"assets",
                                {{{"name", "Game.zip"}, {"browser_download_url", url("/other-case.zip")}},
                                 {{"name", "game.zip "}, {"browser_download_url", url("/blank.zip")}},
                                 "not an object",
                                 {{"browser_download_url", url("/no-name.zip")}},
                                 {{"name", "game.zip"}, {"browser_download_url", url("/first.zip")}},
                                 {{"name", "game.zip"}, {"browser_download_url", url("/second.zip")}}}}}));
    server_.route("/first.zip", Route::text(small_game()));

    Recorder recorder;
    EXPECT_EQ(run(recorder, "R"), Result(Json(nullptr)));

    const auto events = recorder.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{"extract_finish", "v1.0"}));
    const std::vector<Event> unpacking(events.end() - 5, events.end() - 1);
    EXPECT_EQ(unpacking, (std::vector<Event>{{"phase_change", "extract"},
                                             {"extract_progress", Json::array({1, 3})},
                                             {"extract_progress", Json::array({2, 3})},
                                             {"extract_progress", Json::array({3, 3})}}));
    const auto progress = recorder.progress();
    EXPECT_EQ(progress.size(), events.size() - 5);
    EXPECT_EQ(progress.back(), Json(100));

    EXPECT_EQ(slurp(game_ / "version.txt"), "v1.0");
    EXPECT_EQ(slurp(game_ / "bin" / "app.dll"), "machine code");
    EXPECT_EQ(slurp(game_ / "keep.txt"), "mine");
    EXPECT_EQ(requests_to("/first.zip"), 1u);
    for (const char* never : {"/other-case.zip", "/blank.zip", "/no-name.zip", "/second.zip"})
        EXPECT_EQ(requests_to(never), 0u) << never;
}

// The page offers an update while the two differ: for one release they must answer the same text, while
// "version.txt" keeps the tag as the release names it.
TEST_F(Download, TheInstalledVersionAnswersWhatTheLookupDoes) {
    for (const std::string tag : {"v1.0\u00a0", "v1.0\u3000", " v1.0\t", "\u2003v1 beta\u205f"}) {
        SCOPED_TRACE(tag);
        fs::remove_all(base_);
        publish(Route::text(small_game()), tag);
        Recorder recorder;
        ASSERT_EQ(run(recorder), Result(Json(nullptr)));
        EXPECT_EQ(recorder.events().back(), (Event{"extract_finish", tag}));
        EXPECT_EQ(slurp(game_ / "version.txt"), tag);

        const Result latest = run_async(pool_.get_executor(), get_latest_version(reactor_));
        const Result installed_now = installed(base_.string());
        ASSERT_TRUE(latest.has_value()) << latest.error();
        ASSERT_TRUE(installed_now.has_value()) << installed_now.error();
        EXPECT_EQ(*installed_now, *latest);
        EXPECT_NE(*latest, Json(tag));
    }
}

TEST_F(Download, SendsOneRoundedPercentageAfterEveryChunk) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;  // the last size repeats
        std::vector<int> expected;
    };
    const Case cases[] = {
        {1000, {300, 300, 400}, {30, 60, 100}},
        {8, {1}, {13, 25, 38, 50, 63, 75, 88, 100}},  // halves away from zero
    };
    for (const auto& c : cases) {
        // A body that is no archive: only the download is looked at here.
        Recorder recorder;
        Route download = Route::text(std::string(c.size, 'x'));
        download.pieces = c.pieces;
        download.before_piece = recorder.one_chunk_per_piece();
        publish(download);
        const auto result = run(recorder);
        EXPECT_TRUE(error_text(result).starts_with("Invalid ZIP: ")) << error_text(result);
        const std::vector<Json> expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(recorder.progress(), expected) << c.size << " bytes";
    }
}

TEST_F(Download, EndsWithTheMessageOfTheFirstFailingStep) {
    struct Case {
        const char* name;
        std::optional<Route> lookup;    // none: a release whose game.zip is served by `download`
        std::optional<Route> download;  // none: the small game
        const char* expected;           // the message, or its beginning when it ends with ": "
        bool reaches_download;
    };
    Route chunked = Route::text(small_game());
    chunked.length = BodyLength::Chunked;
    Route empty = Route::text("");
    Route huge = Route::text(small_game());
    huge.content_length = std::uint64_t{1} << 62;
    const auto release = [](Json assets) {
        return Route::json({{"tag_name", "v1.0"}, {"assets", std::move(assets)}});
    };
    const Case cases[] = {
        {"lookup status", Route::text("{}", 403), std::nullopt, "GitHub API HTTP error: 403 Forbidden",
         false},
        {"lookup not JSON", Route::text("<html>rate limited</html>"), std::nullopt,
         "JSON parse error: ", false},
        {"no tag", Route::json({{"assets", Json::array()}}), std::nullopt,
         "Missing tag_name in GitHub response", false},
        {"no assets", Route::json({{"tag_name", "v1.0"}}), std::nullopt,
         "Asset 'game.zip' not found in release", false},
        {"empty assets", release(Json::array()), std::nullopt, "Asset 'game.zip' not found in release",
         false},
        {"assets not an array", release({{"name", "game.zip"}}), std::nullopt,
         "Asset 'game.zip' not found in release", false},
        {"first game.zip without address",
         release({{{"name", "game.zip"}, {"browser_download_url", nullptr}},
                  {{"name", "game.zip"}, {"browser_download_url", url("/game.zip")}}}),
         std::nullopt, "Missing download URL", false},
        {"download 404", std::nullopt, Route::text("gone", 404), "Download failed: 404 Not Found", true},
        {"download without length", std::nullopt, chunked, "Unable to determine file size", true},
        {"length beyond memory", std::nullopt, huge, "Download buffer error: ", true},
        {"empty download", std::nullopt, empty, "Invalid ZIP: ", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(base_);
        publish(c.download.value_or(Route::text(small_game())));
        if (c.lookup) server_.route(latest_path(), *c.lookup);
        const std::size_t downloads_before = requests_to("/game.zip");

        Recorder recorder;
        const auto result = run(recorder);
        const std::string expected = c.expected;
        if (expected.ends_with(": ")) {
            EXPECT_TRUE(error_text(result).starts_with(expected)) << c.name << ": " << error_text(result);
            EXPECT_GT(error_text(result).size(), expected.size()) << c.name;
        } else {
            EXPECT_EQ(result, failure(expected)) << c.name;
        }
        EXPECT_TRUE(recorder.progress().empty()) << c.name;
        EXPECT_EQ(requests_to("/game.zip") - downloads_before, c.reaches_download ? 1u : 0u) << c.name;
        // The application-data folder is made right before the download, never for a failed lookup.
        EXPECT_EQ(fs::exists(base_), c.reaches_download) << c.name;
        EXPECT_FALSE(fs::exists(game_ / "version.txt")) << c.name;
    }
}

TEST_F(Download, ChecksBeforeAnyRequest) {
    publish(Route::text(small_game()));
    Recorder recorder;
    EXPECT_EQ(run(recorder, "beta"), failure("Invalid release type"));
    EXPECT_EQ(run_async(pool_.get_executor(),
                        download_and_extract(reactor_, gate_, std::nullopt, base_.string(), "r")),
              failure("Window not found"));
    // A bad release type wins over a missing window.
    EXPECT_EQ(run_async(pool_.get_executor(),
                        download_and_extract(reactor_, gate_, std::nullopt, base_.string(), "beta")),
              failure("Invalid release type"));
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(base_));
}

TEST_F(Download, ConnectionLostMidBodyUnpacksNothing) {
    Recorder recorder;
    Route download = Route::text(small_game());
    download.pieces = {64};
    // The first piece is taken before the connection goes, whatever the machine's load.
    download.before_piece = recorder.one_chunk_per_piece();
    download.drop_after = 128;
    publish(download);
    const auto result = run(recorder);
    EXPECT_TRUE(error_text(result).starts_with("Stream read error: ")) << error_text(result);
    const auto events = recorder.events();
    EXPECT_FALSE(events.empty());
    for (const auto& event : events)
        EXPECT_EQ(event.name, "download_progress");
    EXPECT_FALSE(fs::exists(base_ / "game"));
}

TEST_F(Download, WaitsOnTheNetworkAreBounded) {
    DownloadLimits limits;
    limits.lookup = 300ms;
    limits.stall = 300ms;

    Route stalls = Route::text(small_game());
    stalls.stall_after = 40;
    publish(stalls);
    Recorder stalled;
    const auto mid_body = run(stalled, "r", limits);
    EXPECT_TRUE(error_text(mid_body).starts_with("Stream read error: ")) << error_text(mid_body);
    EXPECT_FALSE(stalled.progress().empty());

    server_.route("/game.zip", Route::silence());
    Recorder silent_download;
    const auto no_answer = run(silent_download, "r", limits);
    EXPECT_TRUE(error_text(no_answer).starts_with("Download error: ")) << error_text(no_answer);

    server_.route(latest_path(), Route::silence());
    Recorder silent_lookup;
    const auto no_release = run(silent_lookup, "r", limits);
    EXPECT_TRUE(error_text(no_release).starts_with("GitHub API error: ")) << error_text(no_release);
    server_.close_connections();
}

TEST_F(Download, EmptyArchiveOnAFirstInstallCannotRecordTheVersion) {
    const auto bytes = build_zip({});
    const auto saves_only = build_zip({ZipEntry::file("Saves/slot1.sav", "progress")});
    for (const auto& archive : {bytes, saves_only}) {
        publish(Route::text(std::string(archive.begin(), archive.end())));
        Recorder recorder;
        EXPECT_EQ(run(recorder), failure(os_error_text(ENOENT)));
        const auto events = recorder.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (Event{"phase_change", "extract"}));
        EXPECT_FALSE(fs::exists(base_ / "game"));
    }
}

TEST_F(Download, SendsTheTokenOnBothRequestsAndOnlyToTheirHostAndPort) {
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::optional<std::string> header;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"set", "abc123", "token abc123"},
        {"empty", "", "token "},
        {"not UTF-8", std::string("ab\xff"), std::nullopt},
    };
    // The download address answers with a redirect to another port, which must not see the token.
    ReleaseServer mirror;
    mirror.route("/game.zip", Route::text(small_game()));
    publish(Route::redirect(mirror.base_url() + "/game.zip"));

    for (const auto& c : cases) {
        if (c.variable) {
            ::setenv("GITHUB_TOKEN", c.variable->c_str(), 1);
        } else {
            ::unsetenv("GITHUB_TOKEN");
        }
        const std::size_t seen = server_.requests().size();
        const std::size_t mirrored = mirror.requests().size();
        Recorder recorder;
        EXPECT_EQ(run(recorder), Result(Json(nullptr))) << c.name;

        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), seen + 2) << c.name;
        for (std::size_t i = seen; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].header("Authorization"), c.header) << c.name << " " << requests[i].target;
            EXPECT_EQ(requests[i].header("User-Agent"), std::string(build_config::user_agent())) << c.name;
        }
        const auto far = mirror.requests();
        ASSERT_EQ(far.size(), mirrored + 1) << c.name;
        EXPECT_FALSE(far.back().header("Authorization").has_value()) << c.name;
        EXPECT_EQ(far.back().header("User-Agent"), std::string(build_config::user_agent())) << c.name;
    }
}

TEST(DownloadToken, TravelsOnlyOverHttpsOrToThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://objects.example.com/game.zip", true},
        {"HTTPS://objects.example.com/game.zip", true},
        {"http://127.0.0.1:8080/game.zip", true},
        {"http://localhost/game.zip", true},
        {"http://[::1]:80/game.zip", true},
        {"http://LocalHost:8080/game.zip", true},
        {"http://user:secret@127.0.0.1/game.zip", true},
        {"http://objects.example.com@127.0.0.1/game.zip", true},
        {"http://[0:0:0:0:0:0:0:1]/game.zip", true},
        // Where the request really goes: libcurl reads a number as an IPv4 address, a bare address as HTTP.
        {"http://2130706433/game.zip", true},
        {"localhost:8080/game.zip", true},
        {"http://objects.example.com/game.zip", false},
        {"http://objects.example.com:443/game.zip", false},
        {"http://127.0.0.1.example.com/game.zip", false},
        {"http://127.example.com/game.zip", false},
        {"http://127.0.0.1@objects.example.com/game.zip", false},
        {"http://objects.example.com/127.0.0.1/game.zip", false},
        {"ftp://127.0.0.1/game.zip", false},
        {"http://127.0.0.1:99999/game.zip", false},
        {"game.zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vantorlix::commands::token_may_travel_to(c.url), c.allowed) << c.url;
}

TEST_F(Download, TokenThatIsNoHeaderValueFailsTheLookupWithoutShowingIt) {
    publish(Route::text(small_game()));
    ::setenv("GITHUB_TOKEN", "secret\r\nX-Injected: 1", 1);
    Recorder recorder;
    const auto result = run(recorder);
    const std::string message = error_text(result);
    EXPECT_TRUE(message.starts_with("GitHub API error: ")) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Download, FolderThatCannotBeCreatedFailsAfterTheLookup) {
    publish(Route::text(small_game()));
    fs::create_directories(root_);
    std::ofstream(base_) << "a file where the folder should be";
    Recorder recorder;
    const auto result = run(recorder);
    EXPECT_TRUE(error_text(result).starts_with("Dir creation error: ")) << error_text(result);
    EXPECT_NE(error_text(result).find("(os error "), std::string::npos) << error_text(result);
    EXPECT_EQ(requests_to(latest_path()), 1u);
    EXPECT_EQ(requests_to("/game.zip"), 0u);
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(Download, FailedEmissionEndsTheCallWithItsText) {
    struct Case {
        Recorder::Failing fail;
        bool unpacked;
    };
    const Case cases[] = {
        {{"download_progress", 1}, false},
        {{"phase_change", 0}, false},
        {{"extract_finish", 0}, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(base_);
        Recorder recorder(c.fail);
        Route download = Route::text(small_game());
        download.pieces = {100};
        download.before_piece = recorder.one_chunk_per_piece();
        publish(download);
        EXPECT_EQ(run(recorder), failure("the window is gone")) << c.fail.event;
        EXPECT_EQ(fs::exists(game_ / "readme.txt"), c.unpacked) << c.fail.event;
        // The version is recorded before the end is announced.
        EXPECT_EQ(slurp(game_ / "version.txt"), c.unpacked ? "v1.0" : "") << c.fail.event;
        if (c.fail.event == "download_progress") {
            EXPECT_EQ(recorder.progress().size(), 1u);
        }
    }
}

// A call that comes while a download runs for the same folder (a reloaded page asking again) answers that
// run's outcome and downloads nothing itself; one for another folder waits for its turn and then runs. With
// one worker thread, the waiting call must not hold it, or the first could never finish.
TEST_F(Download, OverlappingCallsJoinTheRunForTheirFolderOrWaitForTheirTurn) {
    struct Case {
        const char* name;
        bool same_folder;
    };
    for (const Case c : {Case{"same folder", true}, Case{"other folder", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base_);
        const std::size_t requests_before = server_.requests().size();
        const std::size_t downloads_before = requests_to("/game.zip");
        asio::thread_pool one_worker(1);
        Route download = Route::text(small_game());
        download.pieces = {16};
        download.piece_delay = 20ms;
        publish(download);

        std::mutex order_mutex;
        std::vector<std::pair<int, std::string>> order;
        const auto emitter = [&](int call) -> Emit {
            return [&, call](std::string_view name, const Json&) -> std::expected<void, std::string> {
                std::lock_guard lock(order_mutex);
                order.emplace_back(call, std::string(name));
                return {};
            };
        };
        std::promise<Result> first_done;
        std::promise<Result> second_done;
        const auto start = [&](int call, const fs::path& folder, std::promise<Result>& done) {
            asio::co_spawn(one_worker,
                           download_and_extract(reactor_, gate_, emitter(call), folder.string(), "r"),
                           [&done, &order_mutex, &order, call](std::exception_ptr, Result result) {
                               {
                                   std::lock_guard lock(order_mutex);
                                   order.emplace_back(call, "answered");
                               }
                               done.set_value(std::move(result));
                           });
        };
        const fs::path other = root_ / "other-appdata";
        start(1, base_, first_done);
        ASSERT_TRUE(server_.wait_for_requests(requests_before + 2, 30s));  // the first is downloading
        start(2, c.same_folder ? base_ : other, second_done);

        auto first = first_done.get_future();
        auto second = second_done.get_future();
        ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
        ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(first.get(), Result(Json(nullptr)));
        EXPECT_EQ(second.get(), Result(Json(nullptr)));
        EXPECT_EQ(slurp(game_ / "version.txt"), "v1.0");

        std::lock_guard lock(order_mutex);
        const auto end_of_first =
            std::find(order.begin(), order.end(), std::pair<int, std::string>{1, "extract_finish"});
        ASSERT_NE(end_of_first, order.end());
        // Nothing of the second happens before the first has ended, not even its answer.
        for (auto it = order.begin(); it != end_of_first; ++it)
            EXPECT_EQ(it->first, 1) << it->second;
        const bool second_ran = std::find(end_of_first, order.end(),
                                          std::pair<int, std::string>{2, "extract_finish"}) != order.end();
        EXPECT_EQ(second_ran, !c.same_folder);
        EXPECT_EQ(requests_to("/game.zip") - downloads_before, c.same_folder ? 1u : 2u);
        EXPECT_EQ(fs::exists(other / "game" / "release" / "version.txt"), !c.same_folder);
    }
}

// A call that comes after the run it could have joined has ended is a new download.
TEST_F(Download, ACallAfterTheRunHasEndedDownloadsAgain) {
    publish(Route::text(small_game()));
    Recorder first;
    Recorder second;
    EXPECT_EQ(run(first), Result(Json(nullptr)));
    EXPECT_EQ(run(second), Result(Json(nullptr)));
    EXPECT_EQ(requests_to("/game.zip"), 2u);
    EXPECT_EQ(second.events().back(), (Event{"extract_finish", "v1.0"}));
}

// The installed game of these tests: a version, game files and the player's saves.
struct Install {
    std::string tag;
    std::string file_text;  // of data/0.bin ... data/{count - 1}.bin, followed by the file's number
    std::size_t count;
};

void lay_out(const fs::path& game, const Install& install) {
    fs::remove_all(game);
    fs::create_directories(game / "data");
    fs::create_directories(game / "Saves");
    std::ofstream(game / "version.txt") << install.tag;
    std::ofstream(game / "Saves" / "slot1.sav") << "progress";
    for (std::size_t i = 0; i < install.count; ++i)
        std::ofstream(game / "data" / (std::to_string(i) + ".bin")) << install.file_text << i;
}

// Whether every game file holds what `install` puts there.
bool holds(const fs::path& game, const Install& install) {
    for (std::size_t i = 0; i < install.count; ++i) {
        if (slurp(game / "data" / (std::to_string(i) + ".bin")) != install.file_text + std::to_string(i))
            return false;
    }
    return true;
}

// Big enough to be written aside while earlier files are written, and named in its turn.
std::string big_data() {
    return std::string(std::size_t{300} << 10, 'b');
}

std::string archive_of(const Install& install) {
    std::vector<ZipEntry> entries{ZipEntry::file("Saves/slot1.sav", "the release's own save")};
    for (std::size_t i = 0; i < install.count; ++i)
        entries.push_back(
            ZipEntry::file("data/" + std::to_string(i) + ".bin", install.file_text + std::to_string(i)));
    const auto bytes = build_zip(entries);
    return std::string(bytes.begin(), bytes.end());
}

// The launcher is killed while it updates the game (through the invoke tool, as the page would call it), at a
// different point of the unpacking each run. Whatever the moment, the version on disk must tell the truth,
// and a kill before the new release is whole leaves the old one installed.
TEST_F(Download, KilledUpdateNeverReadsAsAVersionItIsNot) {
    constexpr std::size_t kFiles = 500;
    const Install old_game{"v0.9", "old " + std::string(4000, 'o'), kFiles};
    const Install new_game{"v1.0", "new " + std::string(4000, 'n'), kFiles};
    publish(Route::text(archive_of(new_game)));
    const std::string request = install_request();
    const std::map<std::string, std::optional<std::string>> env{
        {"VANTORLIX_TEST_API_BASE", server_.base_url()}, {"GITHUB_TOKEN", std::nullopt}};

    constexpr int kRuns = 12;
    int not_installed = 0;
    int old_kept = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        lay_out(game_, old_game);
        // Killed once the unpacking reports this entry; the last run waits for the end of the update.
        const std::size_t kill_at = run + 1 == kRuns ? kFiles + 2 : 1 + run * kFiles / (kRuns - 1);
        {
            PipedChild launcher({(vantorlix::testing::binary_dir() / "tools" / "invoke").string()}, env);
            ASSERT_TRUE(launcher.write(request));
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            for (;;) {
                const auto line = launcher.read_line(deadline);
                ASSERT_TRUE(line.has_value()) << "no event before the deadline";
                const Json item = Json::parse(*line);
                ASSERT_FALSE(item.contains("cmd")) << *line;  // answered before it was killed
                const auto event = item.value("event", "");
                if ((event == "phase_change" && kill_at == 1) ||
                    (event == "extract_progress" && item["payload"][0].get<std::size_t>() >= kill_at) ||
                    event == "extract_finish") {
                    break;
                }
            }
            launcher.kill_now();
        }

        const Result version = installed(base_.string());
        ASSERT_TRUE(version.has_value()) << version.error();
        EXPECT_EQ(slurp(game_ / "Saves" / "slot1.sav"), "progress");
        if (version->is_null()) {
            ++not_installed;
        } else if (*version == Json("v0.9")) {
            ++old_kept;
            EXPECT_TRUE(holds(game_, old_game)) << "v0.9 recorded over other files";
        } else {
            EXPECT_EQ(*version, Json("v1.0"));
            EXPECT_TRUE(holds(game_, new_game)) << "v1.0 recorded over other files";
        }
    }
    std::printf("kill runs: %d of %d read as not installed, %d as the old release\n", not_installed, kRuns,
                old_kept);
    EXPECT_GT(old_kept, 0) << "no kill landed inside the unpacking, or one there lost the old release";

    // The next download installs over what the killed one left, saves kept.
    Recorder recorder;
    ASSERT_EQ(run(recorder), Result(Json(nullptr)));
    EXPECT_EQ(installed(base_.string()), Result(Json("v1.0")));
    EXPECT_TRUE(holds(game_, new_game));
    EXPECT_EQ(slurp(game_ / "Saves" / "slot1.sav"), "progress");
}

// Another launcher process installing into the same folder waits until this one has recorded its tag, then
// installs whole; the options file's writers meanwhile wait for neither.
TEST_F(Download, TwoProcessesInstallingIntoOneFolderTakeTurns) {
    constexpr std::size_t kFiles = 400;
    const Install old_game{"v0.9", "old " + std::string(2000, 'o'), kFiles};
    const Install new_game{"v1.0", "new " + std::string(2000, 'n'), kFiles};
    // Installed already, so that the options file has its folder while the updates run.
    lay_out(game_, {"v0.8", "older " + std::string(2000, 'e'), kFiles});
    publish(Route::text(archive_of(old_game)), old_game.tag);
    ReleaseServer newer;
    newer.route(
        latest_path(),
        Route::json({{"tag_name", new_game.tag},
                     {"assets",
                      {{{"name", "game.zip"}, {"browser_download_url", newer.base_url() + "/game.zip"}}}}}));
    newer.route("/game.zip", Route::text(archive_of(new_game)));

    // This process installs the older release and is held after its 100th file.
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool resume = false;
    const Emit holds_at_100 = [&](std::string_view name,
                                  const Json& payload) -> std::expected<void, std::string> {
        if (name != "extract_progress" || payload[0] != 101) return {};  // entry 0 is the skipped save
        std::unique_lock lock(mutex);
        paused = true;
        changed.notify_all();
        changed.wait_for(lock, 60s, [&] { return resume; });
        return {};
    };
    const auto release_first = [&] {
        std::lock_guard lock(mutex);
        resume = true;
        changed.notify_all();
    };
    std::promise<Result> first_done;
    auto first = first_done.get_future();
    // However the test ends, the first install is let go and has ended before what it uses goes away.
    struct LetGo {
        std::function<void()> release;
        std::future<Result>& done;
        ~LetGo() {
            release();
            if (done.valid()) static_cast<void>(done.wait_for(60s));
        }
    } const let_go{release_first, first};
    asio::co_spawn(
        pool_, download_and_extract(reactor_, gate_, holds_at_100, base_.string(), "r"),
        [&first_done](std::exception_ptr, Result result) { first_done.set_value(std::move(result)); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return paused; }))
            << "the first install never got going";
    }

    // Another process installs the newer release meanwhile; it must come to wait for the lock.
    PipedChild second({(vantorlix::testing::binary_dir() / "tools" / "invoke").string()},
                      {{"VANTORLIX_TEST_API_BASE", newer.base_url()}, {"GITHUB_TOKEN", std::nullopt}});
    ASSERT_TRUE(second.write(install_request()));
    second.close_input();
    struct stat folder {};
    ASSERT_EQ(::stat(base_.c_str(), &folder), 0);
    const auto waits_for_the_lock = [&] {
        std::ifstream locks("/proc/locks");
        const std::string inode = ":" + std::to_string(folder.st_ino) + " ";
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
                return true;
        return false;
    };
    std::optional<std::string> answer;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!waits_for_the_lock() && !answer && std::chrono::steady_clock::now() < deadline) {
        // Reading the second's output paces the loop, and shows an answer that came without waiting.
        if (auto line = second.read_line(std::chrono::steady_clock::now() + 50ms);
            line && line->find("\"cmd\"") != std::string::npos)
            answer = *line;
    }
    EXPECT_FALSE(answer) << "the second install ran while the first held the folder: " << answer.value_or("");
    EXPECT_TRUE(answer || waits_for_the_lock()) << "the second install never came to the folder";

    GameoptsLocks gameopts_locks;
    auto options = std::async(std::launch::async, [&] {
        return update_in_gameopts(gameopts_locks, base_.string(), "lang", "en", false);
    });
    EXPECT_EQ(options.wait_for(30s), std::future_status::ready) << "the options file waited for the install";

    release_first();
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(first.get(), Result(Json(nullptr)));
    EXPECT_EQ(options.get(), Result(Json(nullptr)));
    while (!answer) {
        auto line = second.read_line(std::chrono::steady_clock::now() + 60s);
        ASSERT_TRUE(line) << "the second install never answered";
        if (line->find("\"cmd\"") != std::string::npos) answer = *line;
    }
    EXPECT_EQ(Json::parse(*answer), Json({{"cmd", "download_and_extract"}, {"ok", nullptr}}));
    EXPECT_EQ(installed(base_.string()), Result(Json(new_game.tag)));
    EXPECT_TRUE(holds(game_, new_game)) << "the newer release is not whole";
    EXPECT_EQ(slurp(game_ / ".gameopts"), "--lang=en\n");
}

// The version is withdrawn only when the unpacking is about to write: an answer that is no archive leaves the
// installed game as it was, and still installed.
TEST_F(Download, DownloadThatIsNoArchiveKeepsTheInstalledVersion) {
    lay_out(game_, {"v0.9", "old", 2});
    publish(Route::text("<html>a proxy's error page</html>"));
    Recorder recorder;
    const Result result = run(recorder);
    EXPECT_TRUE(error_text(result).starts_with("Invalid ZIP: ")) << error_text(result);
    EXPECT_EQ(installed(base_.string()), Result(Json("v0.9")));
}

// An archive whose files cannot fit fails before anything is written (a few hundred bytes can declare a file
// of megabytes); the old release stays installed and whole.
TEST_F(Download, UpdateThatCannotFitKeepsTheInstalledRelease) {
    SmallDisk disk(base_, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const Install old_game{"v0.9", "old", 3};
    lay_out(game_, old_game);
    publish(Route::text(archive_of({"v1.0", std::string(2 << 20, 'n'), 1})));
    const auto before = vantorlix::testing::snapshot(base_);
    Recorder recorder;
    EXPECT_EQ(run(recorder), failure(os_error_text(ENOSPC)));
    EXPECT_EQ(installed(base_.string()), Result(Json("v0.9")));
    EXPECT_EQ(vantorlix::testing::snapshot(base_), before) << "something was written";
    EXPECT_TRUE(holds(game_, old_game));

    // With room again the next download installs over it.
    const Install fits{"v1.0", "new", 3};
    publish(Route::text(archive_of(fits)));
    Recorder again;
    ASSERT_EQ(run(again), Result(Json(nullptr)));
    EXPECT_EQ(installed(base_.string()), Result(Json("v1.0")));
    EXPECT_TRUE(holds(game_, fits));
    EXPECT_EQ(slurp(game_ / "Saves" / "slot1.sav"), "progress");
}

// After a power cut the version on disk must not name a release whose files never reached the disk: every
// byte written into the game folder, and the folders that name the files, are flushed before the tag takes
// its name. Watched from outside the launcher, as the system saw the calls; either flush counts, one of the
// whole file system or one of the file itself.
TEST_F(Download, EveryWrittenByteIsFlushedBeforeTheTagIsNamed) {
    if (vantorlix::testing::run_process({"/usr/bin/strace", "-V"}).exit_code != 0)
        GTEST_SKIP() << "needs strace";
    lay_out(game_, {"v0.9", "old", 40});
    // Small files, a big one (written aside and named in its turn) and a folder of their own.
    std::vector<ZipEntry> entries{ZipEntry::folder("maps/"), ZipEntry::file("maps/big.pak", big_data(), 8)};
    for (int i = 0; i < 40; ++i)
        entries.push_back(ZipEntry::file("data/" + std::to_string(i) + ".bin", "new " + std::to_string(i)));
    const auto archive = build_zip(entries);
    publish(Route::text(std::string(archive.begin(), archive.end())));

    const fs::path trace = root_ / "trace.txt";
    const std::string request = install_request();
    const auto result = vantorlix::testing::run_process(
        {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace.string(), "-e",
         "trace=write,pwrite64,writev,pwritev,pwritev2,sendfile,copy_file_range,fsync,fdatasync,syncfs,sync,"
         "rename,renameat,renameat2",
         (vantorlix::testing::binary_dir() / "tools" / "invoke").string()},
        {{"VANTORLIX_TEST_API_BASE", server_.base_url()}, {"GITHUB_TOKEN", std::nullopt}}, request, 120s);
    if (result.exit_code != 0 && result.out.empty())
        GTEST_SKIP() << "strace cannot trace here: " << result.err;
    ASSERT_NE(result.out.find(R"({"cmd":"download_and_extract","ok":null})"), std::string::npos)
        << result.out;
    ASSERT_EQ(slurp(game_ / "version.txt"), "v1.0");

    // Each call as "name(first argument": with -y a descriptor reads "7</its/path>". The release is written
    // beside the game folder first, and renamed into it.
    const std::string game = (base_ / "game").string() + "/";
    const std::string tag = game_.string() + "/version.txt";
    std::map<std::string, std::size_t> last_write;            // by path written through
    std::map<std::string, std::vector<std::size_t>> flushed;  // by path: flushes of that file or folder
    std::vector<std::size_t> whole;                           // flushes of a whole file system
    std::optional<std::size_t> tag_named;
    std::ifstream in(trace);
    std::size_t at = 0;
    for (std::string line; std::getline(in, line); ++at) {
        const auto name_start = line.find_first_not_of(' ', line.find(' '));  // after the thread's id
        const auto open = line.find('(', name_start);
        if (open == std::string::npos || line.compare(name_start, 5, "<... ") == 0) continue;
        const std::string call = line.substr(name_start, open - name_start);
        std::string path;
        if (const auto from = line.find('<', open); from != std::string::npos && from < line.find(',', open))
            path = line.substr(from + 1, line.find('>', from) - from - 1);
        if (call.starts_with("rename") &&
            (line.find("\"" + tag + "\"") != std::string::npos ||
             line.find(game_.string() + ">, \"version.txt\")") != std::string::npos)) {
            tag_named = at;
        } else if (call == "syncfs" || call == "sync") {
            whole.push_back(at);
        } else if (call == "fsync" || call == "fdatasync") {
            flushed[path].push_back(at);
        } else if (!path.starts_with(game) || path.starts_with(tag)) {
            continue;  // the launcher's own output, and the tag's temporary file
        } else {
            last_write[path] = at;
        }
    }
    ASSERT_TRUE(tag_named) << "the tag was never renamed into place";
    ASSERT_GE(last_write.size(), 41u) << "the trace shows no writes into the game folder";
    const auto flushed_between = [&](const std::string& path, std::size_t after) {
        const auto between = [&](std::size_t flush) { return flush > after && flush < *tag_named; };
        return std::ranges::any_of(whole, between) || std::ranges::any_of(flushed[path], between);
    };
    std::vector<std::string> unflushed;
    std::size_t latest = 0;
    for (const auto& [path, written] : last_write) {
        if (!flushed_between(path, written)) unflushed.push_back(path);
        latest = std::max(latest, written);
    }
    for (const fs::path& folder : {game_, game_ / "data", game_ / "maps"})
        if (!flushed_between(folder.string(), latest)) unflushed.push_back(folder.string() + " (the folder)");
    EXPECT_TRUE(unflushed.empty()) << unflushed.size() << " not flushed before the tag, first "
                                   << unflushed[0];
}

// Players keep games on disks whose file systems keep no permission bits. Updating there writes the release's
// data under the right names all the same, and so does rewriting the options file.
TEST_F(Download, UpdatesAGameOnADiskThatKeepsNoPermissionBits) {
    vantorlix::testing::FatDisk disk(base_, root_ / "fat.img", "64M");
    if (!disk.mounted()) GTEST_SKIP() << "needs root, /dev/fuse, mkfs.vfat and fusefat";
    // Files of one cluster at most: fusefat itself cannot grow a file that was truncated past its first
    // cluster (it answers EPERM), which the kernel's FAT drivers can.
    const auto release = [](const char* fill) {
        std::vector<ZipEntry> entries{ZipEntry::folder("bin/")};
        for (const auto& [name, mode] :
             {std::pair{"bin/game.x86_64", 0100755u}, std::pair{"data.pak", 0100644u}}) {
            entries.push_back(ZipEntry::file(name, std::string(name) + fill, 8));
            entries.back().external = mode << 16;
        }
        const auto bytes = build_zip(entries);
        return std::string(bytes.begin(), bytes.end());
    };
    publish(Route::text(release("1")));
    Recorder first;
    const Result installed_first = run(first);
    ASSERT_EQ(installed_first, Result(Json(nullptr))) << error_text(installed_first);
    publish(Route::text(release("2")), "v1.1");
    Recorder update;
    const Result updated = run(update);
    ASSERT_EQ(updated, Result(Json(nullptr))) << error_text(updated);
    EXPECT_EQ(installed(base_.string()), Result(Json("v1.1")));
    EXPECT_EQ(slurp(game_ / "bin/game.x86_64"), "bin/game.x86_642");
    EXPECT_EQ(slurp(game_ / "data.pak"), "data.pak2");

    GameoptsLocks locks;
    EXPECT_EQ(update_in_gameopts(locks, base_.string(), "lang", "en", false), Result(Json(nullptr)));
    EXPECT_EQ(update_in_gameopts(locks, base_.string(), "lang", "fr", true), Result(Json(nullptr)));
    EXPECT_EQ(slurp(game_ / ".gameopts"), "--lang=fr\n");
}

// An empty base is read as the current folder by every command, the download included.
TEST_F(Download, EmptyBaseInstallsIntoTheCurrentFolder) {
    publish(Route::text(small_game()));
    fs::create_directories(base_);
    const fs::path previous = fs::current_path();
    fs::current_path(base_);
    Recorder recorder;
    const Result result =
        run_async(pool_.get_executor(), download_and_extract(reactor_, gate_, recorder.emitter(), "", "r"));
    const Result version = installed("");
    fs::current_path(previous);
    EXPECT_EQ(result, Result(Json(nullptr)));
    EXPECT_EQ(version, Result(Json("v1.0")));
    EXPECT_EQ(slurp(game_ / "version.txt"), "v1.0");
    EXPECT_EQ(slurp(game_ / "readme.txt"), "hello");
}

// Cut at the NUL, the base would be the folder above, and the game would land beside the player's files.
TEST_F(Download, BaseHoldingANulIsRefusedBeforeAnythingIsWritten) {
    publish(Route::text(small_game()));
    fs::create_directories(base_);
    Recorder recorder;
    const Result result = run_async(
        pool_.get_executor(),
        download_and_extract(reactor_, gate_, recorder.emitter(), base_.string() + '\0' + "/x", "r"));
    EXPECT_EQ(result, Result(std::unexpected(Json("Dir creation error: Invalid argument (os error 22)"))));
    EXPECT_TRUE(recorder.progress().empty());
    EXPECT_FALSE(fs::exists(base_ / "game"));
}

// Transfers that end in bounded time and memory, and commands that keep nothing of each other.

TEST_F(Download, TrickleBelowTheMinimumRateEndsWithTheStallMessage) {
    DownloadLimits limits;
    limits.stall = 400ms;
    limits.stall_rate = 8192;  // a third of the trickle's pace at most, however the pieces bunch up

    // A download that stops dead gives the stall message...
    Route stalls = Route::text(small_game());
    stalls.stall_after = 40;
    publish(stalls);
    Recorder stopped;
    const std::string stopped_message = error_text(run(stopped, "r", limits));
    ASSERT_TRUE(stopped_message.starts_with("Stream read error: ")) << stopped_message;

    // ...and one that trickles, never quite stopping, gives the same.
    std::string padded = small_game();
    padded.resize(20 * 256, '\0');
    Route trickle = Route::text(padded);
    trickle.pieces = {256};
    trickle.piece_delay = 100ms;
    publish(trickle);
    Recorder trickled;
    EXPECT_EQ(error_text(run(trickled, "r", limits)), stopped_message);
    EXPECT_FALSE(trickled.progress().empty());
    EXPECT_FALSE(fs::exists(base_ / "game"));

    // The gate is free again: the next download runs.
    publish(Route::text(small_game()));
    Recorder next;
    EXPECT_EQ(run(next), Result(Json(nullptr)));
}

TEST_F(Download, ReleaseDocumentOverSixteenMebibytesIsRefusedAsUnreadable) {
    // Valid JSON with the tag and the asset, made long by one field nobody reads.
    const Json document = {{"tag_name", "v1.0"},
                           {"assets", {{{"name", "game.zip"}, {"browser_download_url", url("/game.zip")}}}},
                           {"body", std::string(std::size_t{16} << 20, 'x')}};
    for (BodyLength framing : {BodyLength::Announced, BodyLength::Chunked}) {
        fs::remove_all(base_);
        publish(Route::text(small_game()));
        Route huge = Route::json(document);
        huge.length = framing;
        server_.route(latest_path(), huge);
        Recorder recorder;
        const std::string message = error_text(run(recorder));
        EXPECT_TRUE(message.starts_with("JSON parse error: ")) << message;
        EXPECT_NE(message.find(std::to_string(std::size_t{16} << 20)), std::string::npos) << message;
        EXPECT_EQ(requests_to("/game.zip"), 0u);
        EXPECT_FALSE(fs::exists(base_));
        server_.close_connections();
    }
}

TEST_F(Download, NoConnectionOfOneCallServesTheNext) {
    Route release =
        Route::json({{"tag_name", "v1.0"},
                     {"assets", {{{"name", "game.zip"}, {"browser_download_url", url("/game.zip")}}}}});
    Route archive = Route::text(small_game());
    // The server would serve every later request on a connection it has answered on.
    release.keep_alive = true;
    archive.keep_alive = true;
    server_.route(latest_path(), release);
    server_.route("/game.zip", archive);
    for (int call = 0; call < 2; ++call) {
        Recorder recorder;
        ASSERT_EQ(run(recorder), Result(Json(nullptr))) << call;
    }
    EXPECT_EQ(server_.requests().size(), 4u);
    EXPECT_EQ(server_.connections_accepted(), 4u);
}

// The invoke tool asked to update the game beside two commands that need nothing of the network, under
// limits the system puts on it; what it answered and how it ended.
struct ToolRun {
    vantorlix::testing::ProcessResult process;
    std::map<std::string, std::vector<Json>> answers;  // by command: the "ok" or "err" items
};

class DownloadUnderLimits : public Download {
  protected:
    const Install old_game_{"v0.9", "old", 8};
    // Files big enough to be written by the decoders, so that an unpacking asks for its threads.
    const Install new_game_{"v1.0", "new " + std::string(std::size_t{300} << 10, 'n'), 8};

    void SetUp() override {
        Download::SetUp();
        publish(Route::text(archive_of(new_game_)));
    }

    ToolRun update(const std::map<std::string, std::optional<std::string>>& env,
                   const std::vector<vantorlix::testing::ResourceLimit>& limits = {}) {
        lay_out(game_, old_game_);
        std::map<std::string, std::optional<std::string>> with_server = env;
        with_server.emplace("VANTORLIX_TEST_API_BASE", server_.base_url());
        with_server.emplace("XDG_DATA_HOME", (root_ / "xdg").string());
        ToolRun run;
        run.process = vantorlix::testing::run_process(
            {(vantorlix::testing::binary_dir() / "tools" / "invoke").string()}, with_server,
            install_request() + R"({"cmd": "get_installed_version", "args": {"destDir": ")" + base_.string() +
                R"(", "typeValue": "r"}})"
                "\n"
                R"({"cmd": "get_random_messages"})"
                "\n",
            std::chrono::milliseconds(60s), limits);
        std::istringstream out(run.process.out);
        for (std::string line; std::getline(out, line);) {
            const Json item = Json::parse(line, nullptr, false);
            if (item.is_object() && item.contains("cmd"))
                run.answers[item["cmd"].get<std::string>()].push_back(item);
        }
        return run;
    }

    // Every command answered once, none of them dropped; an update that failed left the game it found.
    void expect_answered_and_game_whole(const ToolRun& run) {
        ASSERT_FALSE(run.process.timed_out);
        ASSERT_EQ(run.process.signal, 0) << run.process.err;
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        for (const auto* name : {"download_and_extract", "get_installed_version", "get_random_messages"}) {
            const auto found = run.answers.find(name);
            ASSERT_NE(found, run.answers.end()) << name << " unanswered; " << run.process.err;
            ASSERT_EQ(found->second.size(), 1u) << name;
            const Json& answer = found->second.front();
            if (answer.contains("err")) {
                ASSERT_TRUE(answer["err"].is_string()) << answer;
                EXPECT_EQ(answer["err"].get<std::string>().find("without an answer"), std::string::npos)
                    << answer;
            }
        }
        EXPECT_EQ(run.answers.at("get_random_messages").front().value("ok", Json()),
                  Json({"text.1", "text.2", "text.3", "text.4"}));
        const Json& download = run.answers.at("download_and_extract").front();
        if (download.contains("ok")) {
            EXPECT_EQ(installed(base_.string()), Result(Json("v1.0")));
            EXPECT_TRUE(holds(game_, new_game_));
        } else {
            EXPECT_EQ(installed(base_.string()), Result(Json("v0.9"))) << download;
            EXPECT_TRUE(holds(game_, old_game_)) << download;
        }
    }
};

bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

// The limits the faults were seen at on eight CPUs (the threads' stacks and the allocator's arenas took the
// room, an unpacking's thread could not be made and its exception dropped the invoke; lower, the tool's own
// loop could not be made and the process aborted), and one between. The libraries alone, WebKit among them,
// take about 420 MiB of it.
TEST_F(DownloadUnderLimits, AddressSpaceLimitGetsEveryCommandAnswered) {
    if (under_sanitizer()) GTEST_SKIP() << "a sanitizer's shadow memory alone is beyond any of these limits";
    for (const rlim_t mib : {768, 640, 512}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const ToolRun run = update({}, {{RLIMIT_AS, mib << 20}});
        expect_answered_and_game_whole(run);
        // Far from the limit, nothing needs to fail.
        if (mib == 768) {
            EXPECT_TRUE(run.answers.at("download_and_extract").front().contains("ok"));
        }
    }
}

// Each thread that the tool makes is refused in turn (the context thread, each worker, the loop, the HTTP
// client's thread, the unpacking's threads), then every one from some point on. Start-up without its context
// thread or its loop ends with its message; otherwise every command is answered, with fewer threads where
// they could not be made.
TEST_F(DownloadUnderLimits, RefusedThreadsGetEveryCommandAnsweredWithFewerThreads) {
    const std::string refusal = VANTORLIX_THREAD_REFUSAL;
    std::vector<std::string> rows;
    for (int first = 1; first <= 16; ++first)
        rows.push_back(std::to_string(first));
    for (const int first : {3, 11})
        rows.push_back(std::to_string(first) + ",all");
    int installed_with_fewer = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE("refused: " + row);
        const ToolRun run = update({{"LD_PRELOAD", refusal}, {"VANTORLIX_REFUSE_THREADS", row}});
        ASSERT_FALSE(run.process.timed_out);
        ASSERT_EQ(run.process.signal, 0) << run.process.err;
        const bool stopped_at_start = run.process.exit_code == 101 || run.answers.empty();
        if (run.process.exit_code == 101) {
            EXPECT_TRUE(run.process.err.starts_with("unable to create thread with 8MiB stack: "))
                << run.process.err;
        } else if (stopped_at_start) {
            EXPECT_EQ(run.process.exit_code, 1);
            EXPECT_TRUE(run.process.err.starts_with("invoke: unable to start the ")) << run.process.err;
        }
        if (stopped_at_start) {
            EXPECT_EQ(installed(base_.string()), Result(Json("v0.9")));
            EXPECT_TRUE(holds(game_, old_game_));
            continue;
        }
        expect_answered_and_game_whole(run);
        if (::testing::Test::HasFatalFailure()) return;
        if (run.answers.at("download_and_extract").front().contains("ok")) ++installed_with_fewer;
    }
    // A worker refused leaves the others to run the commands.
    EXPECT_GT(installed_with_fewer, 0);
}

}  // namespace
