#pragma once
// Recursive directory watching on one shared kernel instance.
//
// The per-user limits on notification instances are low (128 per user, shared with every other program), and
// the launcher starts a watcher each time its home screen is shown. So every Watcher of the process is served
// by one FsWatchHub: one kernel instance, one kernel watch per folder whatever the number of watchers on it,
// and one reading thread that hands each change to the channel of every watcher whose tree holds the folder.
// Folders created later under a watched root are watched too.
//
// FsWatchHub and Watcher are safe from any thread; a single Watcher is used by one thread at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/fswatch/channel.hpp"

namespace vantorlix::platform::fswatch {

enum class EventKind { Create, Modify, Remove, Rename, Metadata };

struct Event {
    EventKind kind;
    std::string path;
};

enum class ErrorKind { PathNotFound, WatchLimit, InstanceLimit, QueueOverflow, Io };

struct Error {
    ErrorKind kind;
    std::string detail;  // the system's description, when there is one
    std::vector<std::string> paths;

    // One line naming the kind and the paths: PathNotFound: No such file or directory (os error 2); paths:
    // ["/data/base"] (a NUL character in a path is written as \0)
    std::string diagnostic() const;
};

using Item = std::variant<Event, Error>;

// The process's shared kernel instance and its reading thread, both made on first use (and made again on a
// later use if that failed). Create one per process and hand it to every Watcher.
class FsWatchHub {
  public:
    FsWatchHub();
    ~FsWatchHub();
    FsWatchHub(const FsWatchHub&) = delete;
    FsWatchHub& operator=(const FsWatchHub&) = delete;

  private:
    friend class Watcher;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Delivers the changes under its roots (and errors) to its channel until it is destroyed; destroying it drops
// its sender, so the channel closes once no other sender is left. A root that is removed or moved away, or
// whose path comes to name something else (a link removed or pointed elsewhere, a folder renamed over it),
// ends the watch: an event for the root, then a PathNotFound error naming it, are its last items, and the
// channel closes. Watching that path again takes a new Watcher.
class Watcher {
  public:
    static std::expected<Watcher, Error> create(std::shared_ptr<FsWatchHub> hub, Sender<Item> sender);

    // Watches `root` and every folder below it (symbolic links inside the tree are not followed). A folder
    // below `root` that cannot be watched (gone, closed to us, a path too long or looping) is left out; a
    // `root` that holds a NUL character names no folder at all and is an Io error.
    std::expected<void, Error> watch_recursive(std::string_view root);

    Watcher(Watcher&& other) noexcept;
    Watcher& operator=(Watcher&& other) noexcept;
    ~Watcher();

  private:
    Watcher(std::shared_ptr<FsWatchHub> hub, std::uint64_t id);
    void release();

    std::shared_ptr<FsWatchHub> hub_;
    std::uint64_t id_ = 0;
};

}  // namespace vantorlix::platform::fswatch
