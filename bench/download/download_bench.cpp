// download-bench: runs download_and_extract once against the release that VANTORLIX_TEST_API_BASE serves,
// on a pool of worker threads as the launcher runs it, and prints one JSON line: the answer, the number of
// each event and the seconds the call took.
//
//   download-bench DEST [--threads N]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "commands/game/download.hpp"
#include "fixtures/run_async.hpp"

namespace {

using vantorlix::commands::Json;

// Counts what a window would receive; keeps only the last payload of each event, as a page would show it,
// and when (in seconds from the start) each event was first and last sent, which shows the phases.
class Counts {
  public:
    vantorlix::commands::Emit emitter() {
        return [this](std::string_view name, const Json& payload) -> std::expected<void, std::string> {
            // Serialised as the framework does before handing an event to the page.
            std::string text = payload.dump();
            const std::chrono::duration<double> at = std::chrono::steady_clock::now() - start_;
            std::lock_guard lock(mutex_);
            auto& entry = events_.try_emplace(std::string(name), Json{{"count", 0}, {"first_s", at.count()}})
                              .first->second;
            entry["count"] = entry["count"].get<std::int64_t>() + 1;
            entry["last"] = std::move(text);
            entry["last_s"] = at.count();
            return {};
        };
    }
    Json summary() const {
        std::lock_guard lock(mutex_);
        Json all = Json::object();
        for (const auto& [name, entry] : events_)
            all[name] = entry;
        return all;
    }

  private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::map<std::string, Json> events_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--threads")) {
        std::cerr << "usage: download-bench DEST [--threads N]\n";
        return 2;
    }
    const std::string dest = argv[1];
    const unsigned threads = argc == 4 ? static_cast<unsigned>(std::atoi(argv[3]))
                                       : std::max(2u, std::thread::hardware_concurrency());

    asio::thread_pool pool(threads);
    vantorlix::platform::http::Reactor reactor;
    vantorlix::commands::DownloadGate gate;
    const auto start = std::chrono::steady_clock::now();
    Counts counts;
    const auto result = vantorlix::fixtures::run_async(
        pool.get_executor(),
        vantorlix::commands::download_and_extract(reactor, gate, counts.emitter(), dest, "r"),
        std::chrono::hours(1));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    Json line = {{"ok", result.has_value()},
                 {"answer", result ? *result : result.error()},
                 {"events", counts.summary()},
                 {"seconds", seconds.count()}};
    std::cout << line.dump() << std::endl;
    pool.join();
    return result ? 0 : 1;
}
