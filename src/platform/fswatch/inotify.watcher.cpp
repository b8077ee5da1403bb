#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/fs/error_text.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fswatch/watcher.hpp"

namespace vantorlix::platform::fswatch {

namespace {

constexpr std::uint32_t kWatchMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// What ends a watch when it happens to a root's folder, or to the folder that holds the root.
constexpr std::uint32_t kGoneSelf = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// What, in the folder that holds a root, gives the root's name to something else.
constexpr std::uint32_t kNameTaken = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The folder holding a root is watched for these alone, added to whatever it is watched for already.
constexpr std::uint32_t kHolderMask = kNameTaken | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

ErrorKind kind_of(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ErrorKind::PathNotFound;
        case ENOSPC:
            return ErrorKind::WatchLimit;
        case EMFILE:
        case ENFILE:
            return ErrorKind::InstanceLimit;
        default:
            return ErrorKind::Io;
    }
}

Error system_error(int error, std::vector<std::string> paths) {
    return Error{kind_of(error), os_error_text(error), std::move(paths)};
}

// A folder below a watched root that cannot be watched is left out like one that vanished: removed
// meanwhile, closed to us, or named by a path the kernel will not resolve (too long, or through a loop of
// links). Running out of watches is not among them.
bool skipped_below_root(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ENAMETOOLONG || error == ELOOP;
}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::PathNotFound:
            return "PathNotFound";
        case ErrorKind::WatchLimit:
            return "WatchLimit";
        case ErrorKind::InstanceLimit:
            return "InstanceLimit";
        case ErrorKind::QueueOverflow:
            return "QueueOverflow";
        case ErrorKind::Io:
            break;
    }
    return "Io";
}

EventKind event_kind(std::uint32_t mask) {
    if (mask & IN_CREATE) return EventKind::Create;
    if (mask & (IN_DELETE | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) return EventKind::Remove;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return EventKind::Rename;
    if (mask & IN_ATTRIB) return EventKind::Metadata;
    return EventKind::Modify;
}

std::string child_path(const std::string& parent, std::string_view name) {
    std::string path = parent;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// The folder that holds `root` and the root's name in it; none for "/" and for names such as "." that are
// no entry of their own.
std::optional<std::pair<std::string, std::string>> holder_of(std::string_view root) {
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    const auto slash = root.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? root : root.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string holder =
        slash == std::string_view::npos ? "." : std::string(root.substr(0, slash == 0 ? 1 : slash));
    return std::pair{std::move(holder), std::string(name)};
}

bool is_within(const std::string& path, const std::string& folder) {
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::string Error::diagnostic() const {
    std::string text(kind_name(kind));
    if (!detail.empty()) {
        text.append(": ");
        text.append(detail);
    }
    text.append("; paths: [");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text.append(", ");
        text.push_back('"');
        for (const char c : paths[i]) {
            if (c == '\0') {
                text.append("\\0");  // written out: a raw NUL would cut the line short for many readers
            } else {
                text.push_back(c);
            }
        }
        text.push_back('"');
    }
    text.push_back(']');
    return text;
}

struct FsWatchHub::Impl {
    struct Folder {
        std::string path;
        std::size_t users = 0;  // subscriptions whose tree holds it, and roots it holds
    };
    // A root is followed through its own watch and through the folder that holds it: its name there may
    // come to stand for another folder (a link retargeted or removed, a folder renamed over it) while the
    // watched folder itself is untouched.
    struct Root {
        std::string path;
        int watch = -1;
        int holder = -1;  // -1: the holding folder is not watched
        std::string name;
    };
    struct Subscription {
        Sender<Item> sender;
        std::unordered_set<int> watches;
        std::vector<Root> roots;
    };

    std::mutex mutex;
    UniqueFd inotify;
    UniqueFd wake;
    std::thread reader;
    std::unordered_map<int, Folder> folders;
    std::unordered_map<std::uint64_t, Subscription> subscriptions;
    std::uint64_t next_id = 1;

    ~Impl() {
        if (reader.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
            reader.join();
        }
    }

    std::expected<void, Error> start_locked() {
        if (inotify.valid()) return {};
        if (reader.joinable()) reader.join();  // a reader that stopped on a failed read
        UniqueFd instance(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!instance.valid()) return std::unexpected(system_error(errno, {}));
        if (!wake.valid()) {
            UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!wake_fd.valid()) return std::unexpected(system_error(errno, {}));
            wake = std::move(wake_fd);
        }
        try {
            reader = std::thread([this, fd = instance.get()] { read_loop(fd); });
        } catch (const std::system_error& e) {
            // No thread to read it, so no instance either: the next watcher tries again.
            return std::unexpected(system_error(e.code().value(), {}));
        }
        inotify = std::move(instance);
        return {};
    }

    void attach_locked(Subscription& subscription, int wd) {
        if (subscription.watches.insert(wd).second) ++folders[wd].users;
    }

    void release_locked(int wd) {
        auto folder = folders.find(wd);
        if (folder == folders.end()) return;
        if (--folder->second.users == 0) {
            ::inotify_rm_watch(inotify.get(), wd);
            folders.erase(folder);
        }
    }

    void detach_locked(Subscription& subscription, int wd) {
        if (subscription.watches.erase(wd) != 0) release_locked(wd);
    }

    // Watches the folder that holds `root`, for the root's name. Without that watch a root is still
    // followed through its own, so a folder we may not watch is simply done without.
    void watch_holder_locked(Root& root) {
        auto holder = holder_of(root.path);
        if (!holder) return;
        const int wd = ::inotify_add_watch(inotify.get(), holder->first.c_str(), kHolderMask);
        if (wd < 0) return;
        auto [folder, added] = folders.try_emplace(wd);
        if (added) folder->second.path = std::move(holder->first);
        ++folder->second.users;
        root.holder = wd;
        root.name = std::move(holder->second);
    }

    // The root of `subscription` that `raw` takes away, if any.
    static std::optional<Root> lost_root(const Subscription& subscription, const inotify_event& raw) {
        const std::string_view name = raw.len > 0 ? std::string_view(raw.name) : std::string_view();
        for (const Root& root : subscription.roots) {
            if (raw.wd == root.watch && (raw.mask & kGoneSelf)) return root;
            if (raw.wd == root.holder &&
                ((raw.mask & kGoneSelf) || ((raw.mask & kNameTaken) && name == root.name)))
                return root;
        }
        return std::nullopt;
    }

    // The watch ends: its last items say that the root went, then the channel closes.
    void end_locked(std::uint64_t id, const Root& root, std::uint32_t mask) {
        auto it = subscriptions.find(id);
        if (it == subscriptions.end()) return;
        it->second.sender.send(Event{event_kind(mask), root.path});
        it->second.sender.send(
            Error{ErrorKind::PathNotFound, "the watched folder was removed or moved", {root.path}});
        unsubscribe_locked(it);
    }

    // Lets go of every folder the subscription holds, and with it of the subscription's sender.
    void unsubscribe_locked(std::unordered_map<std::uint64_t, Subscription>::iterator it) {
        Subscription& subscription = it->second;
        const std::vector<int> watches(subscription.watches.begin(), subscription.watches.end());
        for (int wd : watches)
            detach_locked(subscription, wd);
        for (const Root& root : subscription.roots)
            if (root.holder >= 0) release_locked(root.holder);
        subscriptions.erase(it);
    }

    // Adds a kernel watch to `root` and every folder below it (a folder already watched keeps its one
    // watch) and collects the watch ids. `found` collects every entry met below the root, for trees that
    // appeared before their watch did. `root_is_below` says that `root` itself lies below a watched root, so
    // that it is skipped on the same terms as its subfolders.
    std::expected<void, Error> add_tree_locked(const std::string& root, std::vector<int>& watches,
                                               std::vector<std::string>* found, bool root_is_below) {
        std::vector<std::string> pending{root};
        while (!pending.empty()) {
            std::string folder = std::move(pending.back());
            pending.pop_back();
            const int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), kWatchMask);
            if (wd < 0) {
                const int error = errno;
                if ((root_is_below || folder != root) && skipped_below_root(error)) continue;
                return std::unexpected(system_error(error, {folder}));
            }
            folders[wd].path = folder;  // a moved folder keeps its id under its new path
            watches.push_back(wd);

            DIR* dir = ::opendir(folder.c_str());
            if (dir == nullptr) continue;  // a file, or gone already
            // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own.
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..") continue;
                std::string path = child_path(folder, name);
                bool is_dir = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (found != nullptr) found->push_back(path);
                if (is_dir) pending.push_back(std::move(path));
            }
            ::closedir(dir);
        }
        return {};
    }

    void broadcast_locked(const Item& item) {
        for (auto& [id, subscription] : subscriptions)
            subscription.sender.send(item);
    }

    void handle_locked(const inotify_event& raw) {
        if (raw.mask & IN_Q_OVERFLOW) {
            broadcast_locked(Error{ErrorKind::QueueOverflow, "the kernel dropped events", {}});
            return;
        }
        auto folder = folders.find(raw.wd);
        if (folder == folders.end()) return;  // a watch we already let go
        std::vector<std::pair<std::uint64_t, Root>> ended;
        for (const auto& [id, subscription] : subscriptions)
            if (auto root = lost_root(subscription, raw)) ended.emplace_back(id, std::move(*root));
        if (raw.mask & IN_IGNORED) {
            for (auto& [id, subscription] : subscriptions)
                subscription.watches.erase(raw.wd);
            folders.erase(folder);
            end_all_locked(ended, raw.mask);
            return;
        }
        const std::string_view name = raw.len > 0 ? std::string_view(raw.name) : std::string_view();
        const std::string path = name.empty() ? folder->second.path : child_path(folder->second.path, name);

        std::vector<Subscription*> recipients;
        for (auto& [id, subscription] : subscriptions)
            if (subscription.watches.contains(raw.wd) &&
                std::ranges::none_of(ended, [&](const auto& gone) { return gone.first == id; }))
                recipients.push_back(&subscription);
        for (Subscription* subscription : recipients)
            subscription->sender.send(Event{event_kind(raw.mask), path});

        // A folder watched only as the holder of a root has trees beside that root that nobody asked for.
        if (!recipients.empty()) follow_folders_locked(raw, path, recipients);
        end_all_locked(ended, raw.mask);
    }

    // Folders made or moved in below a watched folder are watched for `recipients`; folders moved out are
    // let go.
    void follow_folders_locked(const inotify_event& raw, const std::string& path,
                               const std::vector<Subscription*>& recipients) {
        if ((raw.mask & IN_ISDIR) && (raw.mask & (IN_CREATE | IN_MOVED_TO))) {
            std::vector<int> watches;
            std::vector<std::string> found;
            auto added = add_tree_locked(path, watches, &found, true);
            for (Subscription* subscription : recipients) {
                for (int wd : watches)
                    attach_locked(*subscription, wd);
                for (const std::string& entry : found)
                    subscription->sender.send(Event{EventKind::Create, entry});
                if (!added) subscription->sender.send(added.error());
            }
        } else if ((raw.mask & IN_ISDIR) && (raw.mask & IN_MOVED_FROM)) {
            // The moved tree is watched again under its new name if it lands inside a watched tree.
            std::vector<int> moved;
            for (const auto& [wd, entry] : folders)
                if (is_within(entry.path, path)) moved.push_back(wd);
            for (Subscription* subscription : recipients)
                for (int wd : moved)
                    detach_locked(*subscription, wd);
        }
    }

    void end_all_locked(const std::vector<std::pair<std::uint64_t, Root>>& ended, std::uint32_t mask) {
        for (const auto& [id, root] : ended)
            end_locked(id, root, mask);
    }

    void read_loop(int fd) {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return stop_after_failure(errno);
            }
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return stop_after_failure(errno);
            }
            std::lock_guard lock(mutex);
            for (ssize_t pos = 0; pos < n;) {
                const auto* raw = reinterpret_cast<const inotify_event*>(buffer + pos);
                handle_locked(*raw);
                pos += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
            }
        }
    }

    // Every watcher hears of the failure; the next Watcher::create makes a new instance.
    void stop_after_failure(int error) {
        std::lock_guard lock(mutex);
        broadcast_locked(system_error(error, {}));
        for (auto& [id, subscription] : subscriptions) {
            subscription.watches.clear();
            subscription.roots.clear();  // their ids would name other folders on the next instance
        }
        folders.clear();
        inotify = UniqueFd();
    }
};

FsWatchHub::FsWatchHub() : impl_(std::make_unique<Impl>()) {}
FsWatchHub::~FsWatchHub() = default;

std::expected<Watcher, Error> Watcher::create(std::shared_ptr<FsWatchHub> hub, Sender<Item> sender) {
    auto& impl = *hub->impl_;
    std::lock_guard lock(impl.mutex);
    if (auto started = impl.start_locked(); !started) return std::unexpected(started.error());
    const std::uint64_t id = impl.next_id++;
    impl.subscriptions.emplace(id, FsWatchHub::Impl::Subscription{std::move(sender), {}, {}});
    return Watcher(std::move(hub), id);
}

Watcher::Watcher(std::shared_ptr<FsWatchHub> hub, std::uint64_t id) : hub_(std::move(hub)), id_(id) {}

Watcher::Watcher(Watcher&& other) noexcept : hub_(std::move(other.hub_)), id_(std::exchange(other.id_, 0)) {}

Watcher& Watcher::operator=(Watcher&& other) noexcept {
    if (this != &other) {
        release();
        hub_ = std::move(other.hub_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Watcher::~Watcher() {
    release();
}

void Watcher::release() {
    if (!hub_) return;
    auto& impl = *hub_->impl_;
    {
        std::lock_guard lock(impl.mutex);
        auto it = impl.subscriptions.find(id_);
        if (it != impl.subscriptions.end()) impl.unsubscribe_locked(it);
    }
    hub_.reset();
}

std::expected<void, Error> Watcher::watch_recursive(std::string_view root) {
    // The kernel reads a path up to its first NUL, which would name another, shorter path.
    if (root.find('\0') != std::string_view::npos)
        return std::unexpected(
            Error{ErrorKind::Io, "file name contained an unexpected NUL byte", {std::string(root)}});
    auto& impl = *hub_->impl_;
    std::lock_guard lock(impl.mutex);
    if (auto started = impl.start_locked(); !started) return std::unexpected(started.error());
    auto found = impl.subscriptions.find(id_);
    if (found == impl.subscriptions.end())
        return std::unexpected(Error{ErrorKind::Io, "the watch has ended", {std::string(root)}});
    auto& subscription = found->second;
    std::vector<int> watches;
    auto added = impl.add_tree_locked(std::string(root), watches, nullptr, false);
    for (int wd : watches)
        impl.attach_locked(subscription, wd);
    if (!added) return added;
    // The holder after the root: a root that goes in between is caught by its own watch.
    FsWatchHub::Impl::Root entry{std::string(root), watches.front(), -1, {}};
    impl.watch_holder_locked(entry);
    subscription.roots.push_back(std::move(entry));
    return {};
}

}  // namespace vantorlix::platform::fswatch
