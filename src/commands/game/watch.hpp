#pragma once
// Whether the game is installed: a one-off check, and a watcher that reports each change of the game
// folder's existence with the event "game-folder-status".

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/core/command.hpp"
#include "platform/fswatch/watcher.hpp"

namespace vantorlix::commands {

// The watcher thread's pauses and where it reports its trouble (standard error unless set).
struct WatchOptions {
    std::chrono::milliseconds retry_pause = std::chrono::seconds(2);    // after a failed start
    std::chrono::milliseconds restart_pause = std::chrono::seconds(1);  // after a watch error or close
    std::function<void(std::string_view)> print_error;
};

// Starts one more watcher thread, which never ends: it emits the game folder's existence at once, then again
// each time a change anywhere under `base_path` flips it. A base folder that is missing, or goes away, is
// tried again until it is there; each try reports what changed meanwhile. Answers null, or "Invalid release
// type" (no thread is started).
Result watch_game_folder(std::shared_ptr<platform::fswatch::FsWatchHub> hub, Emit emit,
                         std::string_view base_path, std::string_view release_type);
Result watch_game_folder(std::shared_ptr<platform::fswatch::FsWatchHub> hub, Emit emit,
                         std::string_view base_path, std::string_view release_type, WatchOptions options);

// Whether `base_path` + "/" + `release_type` (taken as it is) exists.
Result check_game_folder_status(std::string_view base_path, std::string_view release_type);

// Takes one watcher's items until it delivers an error (reported through `print_error`) or its channel
// closes; each item re-checks `game_dir` and emits when its existence differs from `last`.
void follow_game_folder(platform::fswatch::Receiver<platform::fswatch::Item>& items, const Emit& emit,
                        const std::string& game_dir, bool& last,
                        const std::function<void(std::string_view)>& print_error);

}  // namespace vantorlix::commands
