// The command channel under a long mixed load: invokes posted as the page posts them, through the protocol's
// message path, the real grants, plugins and dispatcher, sync and async commands, network and disk, answers
// and refusals. Every invoke must be answered exactly once, with its own answer, and the process's memory
// must not keep growing from one half of the run to the next.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/lib.hpp"
#include "framework/headless.hpp"
#include "release_server.hpp"
#include "support/sanitizers.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using vantorlix::fixtures::ReleaseServer;
using vantorlix::fixtures::Route;

constexpr std::uint64_t kInvokes = 10'000;
// Posted ahead of the answers, as a busy page would, but not all at once: the page waits on its promises.
constexpr std::uint64_t kInFlight = 200;

// The sanitizers keep freed memory aside in a quarantine and grow shadow memory as they go: resident memory
// says nothing about leaks under them (ASan's leak checker covers that at exit).
constexpr bool kMemoryMeaningful = !vantorlix::testing::kSanitized;

// Resident memory of this process, from /proc/self/statm.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

enum class Expect { Ok, Err };

struct Call {
    json message;  // without "reply"
    Expect expect;
    std::string ok_text;  // when not empty, the answer must be this text
};

// The mixture, picked by the invoke's number so that every kind runs about as often as the others, the
// answers of neighbours differ and a reply sent to the wrong invoke is seen.
Call call_for(std::uint64_t n, const std::string& base) {
    const std::string name = "player " + std::to_string(n);
    switch (n % 9) {
        case 0:
            return {{{"cmd", "greet"}, {"args", {{"name", name}}}}, Expect::Ok, vantorlix::greet(name)};
        case 1:
            return {{{"cmd", "get_random_messages"}, {"args", json::object()}}, Expect::Ok, {}};
        case 2:
            return {
                {{"cmd", "get_installed_version"}, {"args", {{"destDir", base}, {"typeValue", "release"}}}},
                Expect::Ok,
                "v1.0.0"};
        case 3:
            return {
                {{"cmd", "update_in_gameopts"},
                 {"args",
                  {{"destDir", base}, {"key", "scale"}, {"value", std::to_string(n)}, {"overwrite", true}}}},
                Expect::Ok,
                {}};
        case 4:
            return {{{"cmd", "has_internet_access"}, {"args", json::object()}}, Expect::Ok, {}};
        case 5:
            return {{{"cmd", "plugin:app|version"}, {"args", json::object()}}, Expect::Ok, {}};
        case 6:
            return {{{"cmd", "no_such_command"}, {"args", json::object()}}, Expect::Err, {}};
        case 7:
            return {{{"cmd", "greet"}, {"args", {{"name", n}}}}, Expect::Err, {}};  // a number for a text
        default:
            return {{{"cmd", "check_game_folder_status"},
                     {"args", {{"basePath", base}, {"releaseType", "release"}}}},
                    Expect::Ok,
                    {}};
    }
}

class Soak : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("soak-" + std::to_string(::getpid()));
        fs::create_directories(base_ / "game" / "release");
        std::ofstream(base_ / "game" / "release" / "version.txt") << "v1.0.0\n";
        server_.route("/generate_204", Route::text("", 204));
        ::setenv("VANTORLIX_TEST_PROBE_URL", (server_.base_url() + "/generate_204").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VANTORLIX_TEST_PROBE_URL");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    // Called on the loop thread with every batch the page would receive.
    void receive(const json& items) {
        std::lock_guard lock(mutex_);
        for (const auto& item : items) {
            if (!item.contains("reply")) continue;
            const auto reply = item["reply"].get<std::uint64_t>();
            if (reply == 0 || reply > answers_.size()) {
                stray_.push_back(item.dump());
                continue;
            }
            // Checked here and not kept: the test's own memory must not grow with the run.
            const auto& call = calls_[reply - 1];
            const bool ok = item.contains("ok");
            auto& answer = answers_[reply - 1];
            ++answer.count;
            answer.good =
                ok == (call.expect == Expect::Ok) && (call.ok_text.empty() || item["ok"] == call.ok_text);
            if (!answer.good && first_wrong_.empty()) first_wrong_ = item.dump();
            ++answered_;
        }
        changed_.notify_all();
    }

    // Waits until `count` answers have come (duplicates included), at most `bound`.
    bool wait_answered(std::uint64_t count, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return answered_ >= count; });
    }

    struct Answer {
        int count = 0;
        bool good = false;
    };

    fs::path base_;
    ReleaseServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
    std::uint64_t answered_ = 0;
    std::vector<std::string> stray_;
    std::string first_wrong_;
    std::vector<Call> calls_;  // made before the application starts, read-only after
};

TEST_F(Soak, TenThousandMixedInvokesAreEachAnsweredOnceAndMemoryStaysFlat) {
    const std::string base = base_.string();
    calls_.reserve(kInvokes + 1);
    for (std::uint64_t n = 1; n <= kInvokes; ++n)
        calls_.push_back(call_for(n, base));
    // A last invoke, answered after everything before it: a duplicate sent late would have arrived by then.
    calls_.push_back({{{"cmd", "plugin:app|version"}, {"args", json::object()}}, Expect::Ok, {}});
    answers_.resize(calls_.size());

    framework::Builder builder;
    vantorlix::register_plugins(builder);
    builder.invoke_handler(vantorlix::make_invoke_handler(std::make_shared<vantorlix::Services>()));
    auto app = framework::HeadlessApp::start(std::move(builder), vantorlix::build_context(),
                                             [this](std::string_view, const json& items) { receive(items); });
    ASSERT_TRUE(app) << app.error().message;

    std::size_t after_first_half = 0;
    for (std::uint64_t n = 1; n <= kInvokes; ++n) {
        if (n > kInFlight) {
            ASSERT_TRUE(wait_answered(n - kInFlight, 30s)) << "stalled before invoke " << n;
        }
        json message = calls_[n - 1].message;
        message["reply"] = n;
        app->post(message.dump());
        if (n == kInvokes / 2) {
            ASSERT_TRUE(wait_answered(n, 30s)) << "the first half was not answered";
            after_first_half = resident_bytes();
        }
    }
    ASSERT_TRUE(wait_answered(kInvokes, 30s)) << "the second half was not answered";
    const std::size_t after_second_half = resident_bytes();

    app->invoke(calls_.back().message["cmd"].get<std::string>(), calls_.back().message["args"], kInvokes + 1);
    ASSERT_TRUE(wait_answered(kInvokes + 1, 30s));

    std::lock_guard lock(mutex_);
    EXPECT_TRUE(stray_.empty()) << "answers to no invoke, first: " << stray_.front();
    EXPECT_TRUE(first_wrong_.empty()) << "a wrong answer, first: " << first_wrong_;
    int reported = 0;
    for (std::uint64_t n = 1; n <= kInvokes + 1 && reported < 10; ++n) {
        const auto& answer = answers_[n - 1];
        if (answer.count != 1 || !answer.good) {
            ++reported;
            ADD_FAILURE() << "invoke " << n << " " << calls_[n - 1].message.dump() << ": answered "
                          << answer.count << " times" << (answer.good ? "" : ", wrongly");
        }
    }
    EXPECT_EQ(answered_, kInvokes + 1);

    // Room for the allocator's arenas and caches settling (a quarter of a MiB in a healthy run); anything
    // kept per invoke beyond about 400 bytes over the 5,000 invokes of the second half goes past it.
    constexpr std::size_t kBound = 2u << 20;
    if (kMemoryMeaningful) {
        EXPECT_LE(after_second_half, after_first_half + kBound)
            << "resident memory after the first half " << after_first_half << " bytes, after the second "
            << after_second_half;
    }
    std::printf("resident after half: %zu KiB, after all: %zu KiB\n", after_first_half >> 10,
                after_second_half >> 10);
}

}  // namespace
