// The test build of the launcher (vantorlix-launcher-test): the production start-up with the test settings
// (the API base and the probe address from the environment) and the start-up hooks that the environment asks
// for:
//   VANTORLIX_TEST_FAULT=thread|context|memory|build  one fatal path of start-up, for the start-up tests
//   VANTORLIX_BENCH_FIRST_COMMAND=FILE                the time at which Home's first command arrived
//                                                     (CLOCK_MONOTONIC nanoseconds), for the start-up
//                                                     benchmark
// It links the launcher's own allocation functions, so a failed allocation while the context is built ends
// the process as in the production build.

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "app/lib.hpp"

namespace {

using vantorlix::StartHooks;

std::string from_env(const char* name) {
    // Read-only use of the environment; the test build never changes it.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? std::string(value) : std::string();
}

void inject_fault(StartHooks& hooks, std::string_view fault) {
    if (fault == "thread") {
        // A stack no system can map makes thread creation fail for real.
        hooks.context_stack_size = std::size_t{1} << 60;
    } else if (fault == "context") {
        hooks.before_context = []() -> std::expected<void, std::string> {
            return std::unexpected(std::string("injected fault"));
        };
    } else if (fault == "memory") {
        hooks.before_context = []() -> std::expected<void, std::string> {
            // A request no system can grant, made through the allocation functions as every container's.
            ::operator delete(::operator new (std::size_t{1} << 62));
            return {};
        };
    } else if (fault == "build") {
        hooks.before_build = [](framework::ApplicationContext& context) {
            // A second window labelled like the first is a configuration the framework refuses to build.
            context.config.windows.push_back(context.config.windows.empty() ? framework::WindowSettings{}
                                                                            : context.config.windows.front());
        };
    }
}

// The commands the mounted Home page sends; start-up itself sends option updates before any page exists.
bool sent_by_home(std::string_view name) {
    return name == "has_internet_access" || name == "get_installed_version" ||
           name == "get_random_messages" || name == "watch_game_folder" || name == "get_latest_version";
}

void record_first_command(const std::string& path) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto nanoseconds = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    // Written aside and renamed, so that the reader never sees half a number.
    const std::string part = path + ".part";
    if (std::FILE* file = std::fopen(part.c_str(), "w")) {
        std::fprintf(file, "%lld\n", nanoseconds);
        if (std::fclose(file) == 0) std::rename(part.c_str(), path.c_str());
    }
}

void record_first_command_in(StartHooks& hooks, std::string path) {
    hooks.wrap_invoke_handler = [path = std::move(path)](framework::InvokeHandler handler) {
        auto recorded = std::make_shared<std::atomic<bool>>(false);
        return framework::InvokeHandler(
            [handler = std::move(handler), path, recorded](framework::Invoke& invoke) {
                if (sent_by_home(invoke.name()) && !recorded->exchange(true)) record_first_command(path);
                return handler(invoke);
            });
    };
}

}  // namespace

int main() {
    StartHooks hooks;
    inject_fault(hooks, from_env("VANTORLIX_TEST_FAULT"));
    if (auto path = from_env("VANTORLIX_BENCH_FIRST_COMMAND"); !path.empty())
        record_first_command_in(hooks, std::move(path));
    vantorlix::run(hooks);
}
