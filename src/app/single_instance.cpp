#include "app/single_instance.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <utility>

#include "framework/app.hpp"
#include "platform/dirs/dirs.hpp"

namespace vantorlix {

namespace {

// One launcher per data folder: two would download into the same folders and overwrite each other's
// settings. A later start finds the first one through the socket named after the data folder's path, asks it
// to bring its window to the front and ends, having written nothing.
constexpr std::chrono::seconds kAnswerWithin{5};
// A first launcher that is itself still starting (two starts at once) says so, and has this long to show its
// window.
constexpr std::chrono::seconds kStartUpWithin{60};
// This start ends without running: the first launcher did not answer, or whether there is one cannot be told.
constexpr int kExitNotStarted = 1;

// The desktop's startup notification id of this start; with it, the desktop lets the running window take
// the focus as the answer to the user's request.
std::string activation_token() {
    // Nothing changes the environment at this point of start-up.
    const char* id = std::getenv("DESKTOP_STARTUP_ID");  // NOLINT(concurrency-mt-unsafe)
    return id != nullptr ? id : "";
}

}  // namespace

std::optional<platform::instance::Claim> claim_data_folder(const std::string& identifier) {
    const auto starting_anyway = [](const std::string& cause) -> std::optional<platform::instance::Claim> {
        // Nothing to protect then: without its data folder the launcher has nothing of its own to keep.
        std::fprintf(stderr, "cannot tell whether another launcher is running (%s); starting anyway\n",
                     cause.c_str());
        std::fflush(stderr);
        return std::nullopt;
    };
    auto folder = platform::dirs::app_data_dir(identifier);
    if (!folder) return starting_anyway(folder.error());
    auto claimed = platform::instance::claim(*folder);
    if (!claimed) {
        // A second launcher would install into the same game folder as the first: not starting is the
        // lesser harm, and the line says what to mend.
        std::fprintf(stderr, "cannot guard %s against a second launcher (%s); not starting\n",
                     folder->c_str(), claimed.error().c_str());
        std::fflush(stderr);
        std::_Exit(kExitNotStarted);
    }
    if (*claimed) return std::move(*claimed);
    const auto now = std::chrono::steady_clock::now();
    auto asked =
        platform::instance::ask(*folder, activation_token(), now + kAnswerWithin, now + kStartUpWithin);
    if (asked) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    std::fprintf(stderr, "a launcher is already running for %s, but it does not answer: %s\n",
                 folder->c_str(), asked.error().c_str());
    std::fflush(stderr);
    std::_Exit(kExitNotStarted);
}

void present_on_request(platform::instance::Claim& claim, framework::AppHandle app, std::string label) {
    claim.serve([app = std::move(app), label = std::move(label)](platform::instance::Request request) {
        auto window = app.get_window(label);
        if (!window) return;
        auto pending = std::make_shared<platform::instance::Request>(std::move(request));
        window->present(pending->message(),
                        [pending](const std::expected<void, framework::Error>& presented) {
                            if (presented) std::move(*pending).answer();
                        });
    });
}

}  // namespace vantorlix
