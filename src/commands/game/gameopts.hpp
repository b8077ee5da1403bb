#pragma once
// The game's options file ".gameopts": one "--key=value" line per option, kept in step with the launcher's
// settings.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/core/command.hpp"
#include "platform/fs/files.hpp"

namespace vantorlix::commands {

// Puts the calls that rewrite one options file in order, so that none loses another's lines: one mutex per
// file inside the process, keyed by the file's resolved path, and an advisory lock on the file's folder
// against other launcher processes (the folder, because the file itself is replaced by each write). Shared
// by every call; safe from any thread.
class GameoptsLocks {
  public:
    // Holds the file's mutex and the folder's lock for as long as it lives.
    class Guard {
      public:
        Guard(std::shared_ptr<std::mutex> mutex, const std::string& folder);

      private:
        std::shared_ptr<std::mutex> mutex_;
        std::unique_lock<std::mutex> lock_;
        platform::UniqueFd folder_;
    };

    // `file` is the options file as gameopts_target resolves it.
    Guard lock(const std::string& file);

  private:
    std::mutex table_mutex_;
    // Entries of files nobody holds any more are dropped on the next lock().
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> mutexes_;
};

// Where the options file's bytes live: a symbolic link in its place is followed, and the folder is named by
// its real path, so that spellings through links or "."/".." give one text.
std::string gameopts_target(const std::string& path);

// What the options file is to hold after one update, and the value it held for the key before.
struct GameoptsEdit {
    std::string text;
    std::optional<std::string> old_value;  // the last matching line's value, trimmed
};

// The options file's new text for its current bytes: lines split at "\n" (a "\r\n" loses both characters),
// every "--key=" line replaced when `overwrite` is true, the option appended when no line holds the key, all
// lines joined with "\n" and one "\n" after the last. Every other line is kept byte for byte, also where its
// bytes are no UTF-8 text. The old value is text: where its bytes are not, each undecodable sequence reads as
// U+FFFD.
GameoptsEdit edit_gameopts(std::string_view content, std::string_view key, std::string_view value,
                           bool overwrite);

// Makes sure the options file of the game folder under `dest_dir` holds a line for `key`. Answers the value
// the file already held when the key was present and `overwrite` is false, null otherwise (also when the game
// folder is missing: nothing is created then). Errors are message strings naming the file.
Result update_in_gameopts(GameoptsLocks& locks, std::string_view dest_dir, std::string_view key,
                          std::string_view value, bool overwrite);

}  // namespace vantorlix::commands
