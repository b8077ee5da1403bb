/*
 * Watches the base folder recursively on a detached thread and emits "game-folder-status" whenever
 * the game folder's existence flips. watch_game_folder checks the release type and moves the hub,
 * emitter, paths and options into the thread. watch_loop reports the starting state, then keeps
 * creating a watcher and draining it through follow_game_folder until an error or a closed
 * channel, pausing before each new round. One bool, passed by reference through report_change,
 * holds the last reported state across all rounds.
 */
#include "commands/game/watch.hpp"

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "platform/fs/files.hpp"

namespace vantorlix::commands {

namespace {

namespace fswatch = platform::fswatch;

constexpr std::string_view kStatusEvent = "game-folder-status";

void print_to_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void report(const Emit& emit, bool exists_now) {
    // A failed emit changes nothing: the next change is reported all the same.
    [[maybe_unused]] auto sent = emit(kStatusEvent, Json(exists_now));
}

// The folder is re-read on every call, but an event goes out only on a flip. With `last` true and
// the folder deleted, one false is sent, and later calls stay silent until the folder returns.
void report_change(const Emit& emit, const std::string& game_dir, bool& last) {
    const bool now = platform::path_exists(game_dir);
    if (now != last) report(emit, now);
    last = now;
}

// The thread's own copies live in the lambda that runs this, for as long as the thread does.
[[noreturn]] void watch_loop(const std::shared_ptr<fswatch::FsWatchHub>& hub, const Emit& emit,
                             const std::string& game_dir, const std::string& watch_root,
                             const WatchOptions& options) {
    bool last = platform::path_exists(game_dir);
    report(emit, last);
    for (;;) {
        auto [sender, receiver] = fswatch::make_channel<fswatch::Item>();
        auto watcher = fswatch::Watcher::create(hub, std::move(sender));
        // Each try looks again: what changed while nothing was watched (the base folder gone, or put back
        // whole with the game inside) brings no event of its own.
        if (!watcher) {
            report_change(emit, game_dir, last);
            options.print_error("❌ Failed to create watcher. Retrying in 2s...\n");
            std::this_thread::sleep_for(options.retry_pause);
            continue;
        }
        auto watching = watcher->watch_recursive(watch_root);
        // The check comes after the watch is requested, so a change after this read arrives as an
        // event instead of falling into a gap.
        report_change(emit, game_dir, last);
        if (!watching) {
            options.print_error("❌ Failed to watch base path: " + watching.error().diagnostic() +
                                ". Retrying in 2s...\n");
            std::this_thread::sleep_for(options.retry_pause);
            continue;
        }
        follow_game_folder(receiver, emit, game_dir, last, options.print_error);
        { [[maybe_unused]] auto discarded = std::move(receiver); }
        // The receiver is released just above, so it does not outlive its round through the pause.
        std::this_thread::sleep_for(options.restart_pause);
    }
}

}  // namespace

void follow_game_folder(fswatch::Receiver<fswatch::Item>& items, const Emit& emit,
                        const std::string& game_dir, bool& last,
                        const std::function<void(std::string_view)>& print_error) {
    while (auto item = items.recv()) {
        if (const auto* error = std::get_if<fswatch::Error>(&*item)) {
            print_error("⚠️ Watch error: " + error->diagnostic() + ". Restarting watcher...\n");
            return;
        }
        report_change(emit, game_dir, last);
    }
}

Result watch_game_folder(std::shared_ptr<fswatch::FsWatchHub> hub, Emit emit, std::string_view base_path,
                         std::string_view release_type) {
    return watch_game_folder(std::move(hub), std::move(emit), base_path, release_type, WatchOptions{});
}

Result watch_game_folder(std::shared_ptr<fswatch::FsWatchHub> hub, Emit emit, std::string_view base_path,
                         std::string_view release_type, WatchOptions options) {
    const auto type = parse_release_type(release_type);
    if (!type) return std::unexpected(Json(type.error()));
    // An unset printer would be an empty std::function, which throws when called, so standard
    // error takes its place.
    if (!options.print_error) options.print_error = print_to_stderr;

    // std::thread reports a failure to start with std::system_error, which becomes this command's
    // error message. On success nothing waits for the thread.
    try {
        std::thread([hub = std::move(hub), emit = std::move(emit), game = game_dir(base_path, *type),
                     root = std::string(base_path), options = std::move(options)] {
            watch_loop(hub, emit, game, root, options);
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(Json("Failed to start the game folder watcher: " + std::string(error.what())));
    }
    return Json(nullptr);
}

// Unlike the watcher, this does not parse the release type. The text is appended after one slash
// exactly as given, so an empty type tests base_path plus "/".
Result check_game_folder_status(std::string_view base_path, std::string_view release_type) {
    std::string path(base_path);
    path.push_back('/');
    path.append(release_type);
    return Json(platform::path_exists(path));
}

}  // namespace vantorlix::commands
