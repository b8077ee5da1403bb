#include "commands/game/extract.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "commands/core/paths.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/zip/zip_reader.hpp"

namespace vantorlix::commands {

namespace {

namespace zip = platform::zip;
using platform::UniqueFd;

// Decoding is the slow part of unpacking, so a few threads decode entries ahead into a shared buffer while
// the calling thread writes them and sends their events strictly in archive order. The buffer bounds the
// memory that decoded data may hold; an entry too big for it is streamed by the writer itself.
constexpr std::size_t kArenaSize = std::size_t{32} << 20;
constexpr std::size_t kLargestBuffered = kArenaSize / 4;
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
constexpr std::size_t kChunksAhead = 4;  // per streamed entry
constexpr std::size_t kWindow = 512;     // entries in flight at most
constexpr unsigned kMaxDecoders = 4;
constexpr unsigned kMaxBusyDecoders = 8;  // while other work keeps the CPUs busy (decoders_for)
constexpr std::size_t kBatch = 32;        // entries handed over at once at most
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;  // decoded bytes claimed at once, roughly
// Copying into the page cache costs about as much as decoding, so a single writer would bound the whole run.
// Files from this size up are therefore written by the decoders themselves, into unnamed files that the
// writer then links into place in archive order: several are written at once, yet none appears early, and a
// run killed midway leaves none of them behind.
constexpr std::size_t kStagedFrom = std::size_t{256} << 10;
constexpr std::size_t kStagedAhead = 16;  // unnamed files waiting for their turn at most

std::string errno_text() {
    return platform::os_error_text(errno);
}

bool has_saves(std::string_view name) {
    return name.find("Saves") != std::string_view::npos;
}

// The name as a path inside the folder it is joined to, with "/" and "\\" both taken as separators and "."
// and ".." resolved by the text alone; nothing when it begins at the root or a drive, or climbs out.
// Resolving here, not in the file system, keeps "a/../b" from creating "a" and from following what "a" may
// link to.
std::optional<std::string> inside_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const auto part : parts) {
        if (!path.empty()) path.push_back('/');
        path.append(part);
    }
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) path.push_back('/');
    return path;
}

// mkdir -p, following links on the way: this serves the path down to the game folder itself.
std::expected<void, int> create_folders(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        const auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        if (slash != std::string::npos && slash != 0) {
            if (auto parent = create_folders(path.substr(0, slash)); !parent) return parent;
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            error = errno;
        }
    }
    if (error == EEXIST) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    }
    return std::unexpected(error);
}

std::string_view parent_of(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// The game folder as the unpacking sees it: every path below it is opened relative to the folder itself and
// never through a symbolic link, so that a link placed in the folder (by the game, the player or another
// program) cannot lead a write outside it. The folder itself, and the path to it, may be links: the player
// may have moved the game elsewhere. Errors are errno values.
class GameTree {
  public:
    explicit GameTree(std::string root) : root_path_(std::move(root)) {}

    const std::string& root_path() const { return root_path_; }

    // Opens `relative` ("" for the folder itself, no "." or ".." parts) below the folder.
    std::expected<platform::UniqueFd, int> open(std::string_view relative, int flags, mode_t mode = 0) {
        if (auto made = root(); !made) return std::unexpected(made.error());
        if (relative.empty()) return reopen(flags);
        const std::string path(relative);
        if (beneath_) {
            open_how how{};
            how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
            how.mode = (flags & O_CREAT) != 0 ? mode : 0;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
            while (true) {
                const long fd = ::syscall(SYS_openat2, root_.get(), path.c_str(), &how, sizeof how);
                if (fd >= 0) return platform::UniqueFd(static_cast<int>(fd));
                if (errno == EINTR || errno == EAGAIN) continue;
                if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
                beneath_ = false;  // an older kernel, or a sandbox that filters the call
                break;
            }
        }
        return open_walking(path, flags, mode);
    }

    // Creates the folder `relative` with all missing parents; an existing folder is no failure.
    std::expected<void, int> make_folders(std::string_view relative) {
        auto opened = open(relative, O_PATH | O_DIRECTORY);
        if (opened) return {};
        if (opened.error() != ENOENT && opened.error() != ENOTDIR) return std::unexpected(opened.error());
        if (relative.empty()) return std::unexpected(opened.error());
        const std::string_view parent = parent_of(relative);
        if (auto made = make_folders(parent); !made) return made;
        auto at = open(parent, O_PATH | O_DIRECTORY);
        if (!at) return std::unexpected(at.error());
        const std::string leaf(relative.substr(parent.empty() ? 0 : parent.size() + 1));
        if (::mkdirat(at->get(), leaf.c_str(), 0777) == 0) return {};
        const int error = errno;
        if (error == EEXIST) {
            struct stat info {};
            if (::fstatat(at->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(info.st_mode)) return {};  // made by someone else meanwhile
                if (S_ISLNK(info.st_mode)) return std::unexpected(ELOOP);
            }
        }
        return std::unexpected(error);
    }

    // Gives the unnamed file `staged` the name `relative` (its folder made already), replacing a file of that
    // name; with `keep_mode` an existing file's permission bits carry over, as writing into it would have
    // kept them. False when it could not: the caller then writes the file the usual way, which meets whatever
    // stood in the way (a link, a folder, another file system) as it would have without the unnamed file.
    bool publish(int staged, std::string_view relative, bool keep_mode) {
        const std::string_view parent = parent_of(relative);
        auto at = open(parent, O_PATH | O_DIRECTORY);
        if (!at) return false;
        const std::string leaf(relative.substr(parent.empty() ? 0 : parent.size() + 1));
        struct stat info {};
        if (::fstatat(at->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && link(staged, at->get(), leaf)) return true;
            if (errno != EEXIST) return false;
            if (::fstatat(at->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
        }
        if (!S_ISREG(info.st_mode)) return false;
        if (keep_mode && !platform::set_mode_where_kept(staged, info.st_mode & 07777)) return false;
        const std::string temporary = platform::temporary_name(leaf);
        if (!link(staged, at->get(), temporary)) return false;
        if (::renameat(at->get(), temporary.c_str(), at->get(), leaf.c_str()) != 0) {
            ::unlinkat(at->get(), temporary.c_str(), 0);
            return false;
        }
        return true;
    }

  private:
    // Names an unnamed file: through its /proc entry, which any owner may link, or else directly (allowed to
    // privileged processes, and by newer kernels to the file's opener). errno tells why not.
    static bool link(int staged, int at, const std::string& name) {
        const std::string self = "/proc/self/fd/" + std::to_string(staged);
        if (::linkat(AT_FDCWD, self.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != ENOENT) return false;
        return ::linkat(staged, "", at, name.c_str(), AT_EMPTY_PATH) == 0;
    }

    std::expected<void, int> root() {
        if (root_.get() >= 0) return {};
        // The first thing written brings the folder into being; an archive of skipped entries leaves none.
        struct stat info {};
        if (::stat(root_path_.c_str(), &info) != 0) {
            if (auto made = create_folders(root_path_); !made) return made;
        }
        const int fd = ::open(root_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        root_ = platform::UniqueFd(fd);
        return {};
    }

    std::expected<platform::UniqueFd, int> reopen(int flags) {
        const int fd = ::openat(root_.get(), ".", flags | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        return platform::UniqueFd(fd);
    }

    // The same, one component at a time, for kernels without openat2.
    std::expected<platform::UniqueFd, int> open_walking(const std::string& path, int flags, mode_t mode) {
        platform::UniqueFd folder;
        int at = root_.get();
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = path.find('/', start);
            const std::string part =
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            const bool last = slash == std::string::npos;
            const int fd = last ? ::openat(at, part.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode)
                                : ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) {
                int error = errno;
                struct stat info {};
                // O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory"; say what it is.
                if (error == ENOTDIR && ::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(info.st_mode)) {
                    error = ELOOP;
                }
                return std::unexpected(error);
            }
            if (last) return platform::UniqueFd(fd);
            folder = platform::UniqueFd(fd);
            at = folder.get();
            start = slash + 1;
        }
    }

    std::string root_path_;
    platform::UniqueFd root_;
    bool beneath_ = true;
};

// The folder itself, or the nearest one above it that exists: where files are written before they are named.
// The game folder is made only once something is written into it.
platform::UniqueFd nearest_folder(std::string path) {
    while (true) {
        const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) return platform::UniqueFd(fd);
        if (errno != ENOENT || path.empty() || path == "/") return {};
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const auto slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, std::max<std::size_t>(slash, 1));
    }
}

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Tasks running or waiting for a CPU right now, machine-wide, the caller included (the kernel's count in
// /proc/loadavg); none when unknown.
std::optional<unsigned> runnable_tasks() {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> loadavg(std::fopen("/proc/loadavg", "re"),
                                                                  std::fclose);
    unsigned running = 0;
    if (!loadavg || std::fscanf(loadavg.get(), "%*s %*s %*s %u/", &running) != 1) return std::nullopt;
    return running;
}

// Decoders for a run on `cpus` CPUs: one per CPU up to kMaxDecoders while CPUs are free. Every other task
// that is running takes a CPU from them, and once fewer than kMaxDecoders are left free the decoders share
// CPUs with that work, a share per thread; one more decoder for each such task, up to kMaxBusyDecoders, keeps
// the run's CPU time near what a quiet machine gives it. With kMaxDecoders and no free CPU, a stored archive
// was once measured behind a single-threaded unpacker (1.14 x); here, at a load of 17-38, kMaxDecoders gave
// 0.93 x and the busy count 0.82 x.
unsigned decoders_for(unsigned cpus, std::optional<unsigned> runnable) {
    if (cpus < 2) return 0;                                          // the writer decodes alone
    const unsigned others = std::max(runnable.value_or(1), 1U) - 1;  // the caller counts itself
    const unsigned free_for_decoders = cpus > others ? cpus - others : 0;
    const unsigned short_of = free_for_decoders < kMaxDecoders ? kMaxDecoders - free_for_decoders : 0;
    return std::min({cpus, kMaxDecoders + short_of, kMaxBusyDecoders});
}

// The process's file-creation mask, read without changing it (umask() would, for every thread at once).
mode_t current_umask() {
    mode_t mask = 022;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> status(std::fopen("/proc/self/status", "re"),
                                                                 std::fclose);
    if (!status) return mask;
    std::array<char, 256> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), status.get()) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line.data(), "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    return mask;
}

// Execute bits are what matter for a game built for this platform; setuid, setgid and sticky never come from
// an archive, and the owner keeps read and write so that an update can replace the file.
mode_t file_bits(const zip::Entry& entry) {
    const auto mode = entry.unix_mode();
    return mode ? static_cast<mode_t>((*mode & 0777u) | 0600u) : mode_t{0666};
}

class File {
  public:
    // Creates or truncates the file. A file made here gets `mode` (less the umask) at once; an existing one
    // keeps its own, and `fresh` tells the caller which happened.
    static std::expected<File, std::string> create(GameTree& tree, std::string_view relative, mode_t mode,
                                                   bool& fresh) {
        auto made = tree.open(relative, O_WRONLY | O_CREAT | O_EXCL, mode);
        fresh = made.has_value();
        if (!made && made.error() == EEXIST) made = tree.open(relative, O_WRONLY | O_TRUNC);
        if (!made) return std::unexpected(platform::os_error_text(made.error()));
        return File(std::move(*made));
    }
    // An unnamed file in `folder`, to be named later; it vanishes when closed without a name.
    static std::optional<File> unnamed(int folder, mode_t mode) {
        platform::UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd.valid()) return std::nullopt;
        return File(std::move(fd));
    }

    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (auto put = platform::write_all(fd_.get(), text); !put)
            return std::unexpected(platform::os_error_text(put.error()));
        return {};
    }
    // Appends the whole of `from`, which was written from its start.
    std::expected<void, std::string> copy_from(const File& from) {
        off_t offset = 0;
        while (true) {
            const ssize_t n = ::sendfile(fd_.get(), from.fd_.get(), &offset, std::size_t{1} << 30);
            if (n == 0) return {};
            if (n < 0 && errno != EINTR) return std::unexpected(errno_text());
        }
    }
    int fd() const { return fd_.get(); }
    std::expected<void, std::string> set_mode(mode_t mode) {
        if (auto set = platform::set_mode_where_kept(fd_.get(), mode); !set)
            return std::unexpected(platform::os_error_text(set.error()));
        return {};
    }
    std::expected<void, std::string> close() {
        if (auto closed = fd_.close(); !closed)
            return std::unexpected(platform::os_error_text(closed.error()));
        return {};
    }

  private:
    explicit File(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

// The decode buffer: one mapping, asked for huge pages because memory touched for the first time is slow
// to fill with small ones, and reused round and round.
class Arena {
  public:
    Arena() {
        void* map = ::mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        ::madvise(map, kArenaSize, MADV_HUGEPAGE);
        ::madvise(map, kArenaSize, MADV_POPULATE_WRITE);  // in one call rather than a trap per page
        base_ = static_cast<std::uint8_t*>(map);
    }
    ~Arena() {
        if (base_ != nullptr) ::munmap(base_, kArenaSize);
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    bool usable() const { return base_ != nullptr; }
    // Space is handed out and given back in the same order, as in a ring. Positions count up for ever; the
    // place in the mapping is the position modulo the size.
    std::optional<std::uint64_t> claim(std::size_t size) {
        std::uint64_t start = head_;
        const std::uint64_t offset = start % kArenaSize;
        if (offset + size > kArenaSize) start += kArenaSize - offset;
        if (start + size - tail_ > kArenaSize) return std::nullopt;
        head_ = start + size;
        return start;
    }
    void release_until(std::uint64_t end) { tail_ = end; }
    std::span<std::uint8_t> at(std::uint64_t start, std::size_t size) const {
        return {base_ + start % kArenaSize, size};
    }

  private:
    std::uint8_t* base_ = nullptr;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
};

struct Slot {
    enum class Kind { Failed, Skipped, Folder, Buffered, Streamed, Staged };
    bool ready = false;
    Kind kind = Kind::Skipped;
    std::string error;                       // Failed
    std::optional<zip::EntryReader> reader;  // Streamed
    std::deque<std::pair<std::vector<std::uint8_t>, std::size_t>>
        chunks;                               // Streamed by a decoder: buffer, size
    bool stream_end = false;                  // Streamed by a decoder, Staged
    std::optional<File> staged;               // Staged: the unnamed file a decoder writes
    std::span<std::uint8_t> data;             // Buffered: what was decoded
    std::expected<void, std::string> status;  // Buffered, Streamed, Staged: how decoding ended
    std::optional<std::uint64_t> arena_end;
};

class Unpacker {
  public:
    Unpacker(const zip::Archive& archive, std::string target, const Emit& emit,
             const BeforeFirstWrite& before_first_write)
        : archive_(archive),
          tree_(std::move(target)),
          emit_(emit),
          before_first_write_(before_first_write),
          count_(archive.size()),
          umask_(current_umask()) {}
    ~Unpacker() {
        for (auto& thread : threads_)
            thread.request_stop();
    }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    std::expected<void, std::string> run() {
        if (count_ == 0) return {};
        // The writer's own share is light while the decoders write the bigger files.
        const unsigned decoders = arena_.usable() ? decoders_for(usable_cpus(), runnable_tasks()) : 0;
        for (unsigned k = 0; k < std::min<std::size_t>(decoders, count_); ++k) {
            threads_.emplace_back([this](std::stop_token stop) { decode_ahead(stop); });
        }
        // Entries found ready together are written one after another and given back together.
        std::size_t batch_end = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            Slot& slot = slots_[i % kWindow];
            if (threads_.empty()) {
                prepare(i, slot, std::nullopt);
            } else if (i >= batch_end) {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return slot.ready; });
                batch_end = i + 1;
                while (batch_end < count_ && batch_end < i + kBatch && slots_[batch_end % kWindow].ready)
                    ++batch_end;
            }
            auto written = write(i, slot);
            // On failure the slot stays as it is: a decoder may still be streaming into it until it is
            // stopped.
            if (!written) return std::unexpected(written.error());
            if (*written) {
                auto sent = emit_("extract_progress", Json::array({i + 1, count_}));
                if (!sent) return std::unexpected(sent.error());
            }
            if (threads_.empty()) {
                slot = Slot{};
            } else if (i + 1 == batch_end) {
                {
                    std::lock_guard lock(mutex_);
                    for (std::size_t k = done_; k <= i; ++k) {
                        Slot& done = slots_[k % kWindow];
                        if (done.arena_end) arena_.release_until(*done.arena_end);
                        if (done.kind == Slot::Kind::Staged) --staged_ahead_;
                        done = Slot{};
                    }
                    done_ = i + 1;
                }
                space_.notify_all();
            }
        }
        return {};
    }

  private:
    bool skipped(const zip::Entry& entry) const { return has_saves(entry.name) || !inside_path(entry.name); }
    // The entry's path below the game folder, without a trailing "/".
    static std::string relative(const zip::Entry& entry) {
        std::string path = *inside_path(entry.name);
        if (!path.empty() && path.back() == '/') path.pop_back();
        return path;
    }

    // Whether entry i is a file that the decoder preparing it writes itself (under the lock).
    bool stages(std::size_t i) const {
        const zip::Entry& entry = archive_.entry(i);
        return staging_ && !entry.is_directory() && !skipped(entry) && entry.uncompressed_size >= kStagedFrom;
    }

    std::size_t buffer_size(std::size_t i) const {
        const zip::Entry& entry = archive_.entry(i);
        if (entry.is_directory() || skipped(entry) || entry.uncompressed_size > kLargestBuffered || stages(i))
            return 0;
        return static_cast<std::size_t>(entry.uncompressed_size);
    }

    // Whether entry i holds the thread that prepares it until its data has been decoded: too big for the
    // buffer, or written by that thread. Such an entry is claimed alone.
    bool streams(std::size_t i) const {
        const zip::Entry& entry = archive_.entry(i);
        return stages(i) ||
               (!entry.is_directory() && !skipped(entry) && entry.uncompressed_size > kLargestBuffered);
    }

    // The folder that unnamed files are made in, found once (under the lock).
    int staging_folder() {
        if (!staging_folder_) staging_folder_ = nearest_folder(tree_.root_path());
        return staging_folder_->get();
    }

    void decode_ahead(std::stop_token stop) {
        struct Claim {
            std::size_t index = 0;
            std::optional<std::uint64_t> start;
            std::size_t size = 0;
        };
        std::array<Claim, kBatch> claims;
        while (true) {
            std::size_t claimed = 0;
            std::optional<int> stage_in;  // the claim is to be staged, in that folder
            {
                std::unique_lock lock(mutex_);
                std::optional<std::uint64_t> start;
                std::size_t size = 0;
                space_.wait(lock, stop, [&] {
                    if (next_ >= count_) return true;
                    if (next_ >= done_ + kWindow) return false;
                    if (stages(next_)) return staged_ahead_ < kStagedAhead;
                    size = buffer_size(next_);
                    if (size == 0) return true;
                    start = arena_.claim(size);
                    return start.has_value();
                });
                if (stop.stop_requested() || next_ >= count_) return;
                if (stages(next_)) {
                    ++staged_ahead_;
                    stage_in = staging_folder();
                }
                claims[claimed++] = {next_, start, size};
                // Small entries are taken several at a time, so that the threads meet at the lock once per
                // batch rather than once per file; a streamed entry goes alone, since it holds its thread.
                std::size_t bytes = size;
                const bool alone = streams(next_++);
                while (!alone && claimed < kBatch && next_ < count_ && next_ < done_ + kWindow &&
                       bytes < kBatchBytes && !streams(next_)) {
                    const std::size_t more = buffer_size(next_);
                    std::optional<std::uint64_t> at;
                    if (more != 0) {
                        at = arena_.claim(more);
                        if (!at) break;
                    }
                    claims[claimed++] = {next_++, at, more};
                    bytes += more;
                }
            }
            for (std::size_t k = 0; k < claimed; ++k) {
                const Claim& claim = claims[k];
                prepare(claim.index, slots_[claim.index % kWindow],
                        claim.start ? std::optional(arena_.at(*claim.start, claim.size)) : std::nullopt);
            }
            if (stage_in) {
                // Claimed as staged, so without room in the buffer: should no unnamed file be possible here
                // (a file system without them), the entry is streamed to the writer, and so are the rest.
                Slot& slot = slots_[claims[0].index % kWindow];
                if (slot.kind == Slot::Kind::Streamed && *stage_in >= 0)
                    slot.staged = File::unnamed(*stage_in, file_bits(archive_.entry(claims[0].index)));
                if (slot.staged) {
                    slot.kind = Slot::Kind::Staged;
                } else {
                    std::lock_guard lock(mutex_);
                    --staged_ahead_;
                    if (slot.kind == Slot::Kind::Streamed) staging_ = false;
                }
            }
            // Once a slot is ready the writer may finish with it and reset it; only a streamed slot stays
            // this thread's to fill until its end is marked.
            Slot& last = slots_[claims[claimed - 1].index % kWindow];
            const Slot::Kind kind = last.kind;
            {
                std::lock_guard lock(mutex_);
                for (std::size_t k = 0; k < claimed; ++k) {
                    Slot& slot = slots_[claims[k].index % kWindow];
                    if (claims[k].start) slot.arena_end = *claims[k].start + claims[k].size;
                    slot.ready = true;
                }
            }
            ready_.notify_all();
            if (kind == Slot::Kind::Streamed) stream(last, stop);
            if (kind == Slot::Kind::Staged) stage(last, stop);
        }
    }

    // A chunk buffer given back earlier, or none (under the lock).
    std::vector<std::uint8_t> take_spare() {
        if (spare_.empty()) return {};
        std::vector<std::uint8_t> buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }

    // Decodes an entry into its unnamed file.
    void stage(Slot& slot, std::stop_token stop) {
        std::vector<std::uint8_t> buffer;
        {
            std::lock_guard lock(mutex_);
            buffer = take_spare();
        }
        if (buffer.empty()) buffer.resize(kStreamChunk);
        std::expected<void, std::string> status;
        while (!stop.stop_requested()) {
            auto got = slot.reader->read(buffer);
            if (!got) {
                status = std::unexpected(std::move(got.error()));
                break;
            }
            if (*got == 0) break;
            if (auto put = slot.staged->write(std::span(buffer).first(*got)); !put) {
                status = std::unexpected(std::move(put.error()));
                break;
            }
        }
        {
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(buffer));
            slot.status = std::move(status);
            slot.stream_end = true;
        }
        ready_.notify_all();
    }

    // Decodes an entry too big for the buffer a few chunks ahead of the writer.
    void stream(Slot& slot, std::stop_token stop) {
        while (true) {
            std::vector<std::uint8_t> buffer;
            {
                std::unique_lock lock(mutex_);
                space_.wait(lock, stop, [&] { return slot.chunks.size() < kChunksAhead; });
                if (stop.stop_requested()) return;
                buffer = take_spare();
            }
            if (buffer.empty()) buffer.resize(kStreamChunk);
            auto got = slot.reader->read(buffer);
            {
                std::lock_guard lock(mutex_);
                if (!got) {
                    slot.status = std::unexpected(std::move(got.error()));
                    slot.stream_end = true;
                } else if (*got == 0) {
                    spare_.push_back(std::move(buffer));
                    slot.stream_end = true;
                } else {
                    slot.chunks.emplace_back(std::move(buffer), *got);
                }
            }
            ready_.notify_all();
            if (!got || *got == 0) return;
        }
    }

    // The writer's side of stream(): chunks in order until the decoder reports the end.
    std::expected<void, std::string> write_streamed(Slot& slot, File& file) {
        while (true) {
            std::pair<std::vector<std::uint8_t>, std::size_t> chunk;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !slot.chunks.empty() || slot.stream_end; });
                if (slot.chunks.empty()) return std::move(slot.status);
                chunk = std::move(slot.chunks.front());
                slot.chunks.pop_front();
            }
            auto put = file.write(std::span(chunk.first).first(chunk.second));
            {
                std::lock_guard lock(mutex_);
                spare_.push_back(std::move(chunk.first));
            }
            space_.notify_all();
            if (!put) return put;
        }
    }

    // Opens entry i (before its name decides anything) and, for a file that fits the buffer, decodes it.
    void prepare(std::size_t i, Slot& slot, std::optional<std::span<std::uint8_t>> buffer) {
        auto reader = archive_.open_entry(i);
        if (!reader) {
            slot.kind = Slot::Kind::Failed;
            slot.error = std::move(reader.error());
            return;
        }
        const zip::Entry& entry = archive_.entry(i);
        if (skipped(entry)) {
            slot.kind = Slot::Kind::Skipped;
        } else if (entry.is_directory()) {
            slot.kind = Slot::Kind::Folder;
        } else if (buffer || entry.uncompressed_size == 0) {
            slot.kind = Slot::Kind::Buffered;
            auto whole = reader->read_all(buffer.value_or(std::span<std::uint8_t>()));
            slot.data = buffer.value_or(std::span<std::uint8_t>()).first(whole.size);
            slot.status = std::move(whole.status);
        } else {
            slot.kind = Slot::Kind::Streamed;
            slot.reader.emplace(std::move(*reader));
        }
    }

    // Writes entry i; answers whether something was written (and so an event is due).
    std::expected<bool, std::string> write(std::size_t i, Slot& slot) {
        const zip::Entry& entry = archive_.entry(i);
        if (slot.kind == Slot::Kind::Failed) return std::unexpected(std::move(slot.error));
        if (slot.kind == Slot::Kind::Skipped) return false;
        if (before_first_write_ && !wrote_) {
            if (auto ready = before_first_write_(); !ready) return std::unexpected(std::move(ready.error()));
        }
        wrote_ = true;
        switch (slot.kind) {
            case Slot::Kind::Failed:
            case Slot::Kind::Skipped:
                return false;
            case Slot::Kind::Folder:
                if (auto made = tree_.make_folders(relative(entry)); !made) {
                    return std::unexpected(platform::os_error_text(made.error()));
                }
                return true;
            case Slot::Kind::Buffered:
            case Slot::Kind::Streamed:
            case Slot::Kind::Staged:
                break;
        }
        const std::string path = relative(entry);
        if (const std::string_view parent = parent_of(path); !parent.empty()) {
            if (auto made = tree_.make_folders(parent); !made)
                return std::unexpected(platform::os_error_text(made.error()));
        }
        const bool recorded = entry.unix_mode().has_value();
        const mode_t bits = file_bits(entry);
        if (slot.kind == Slot::Kind::Staged) {
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return slot.stream_end; });
            }
            // A failed entry stays as far as it got, as if written in place.
            if (tree_.publish(slot.staged->fd(), path, !recorded)) {
                if (!slot.status) return std::unexpected(std::move(slot.status.error()));
                return true;
            }
        }
        bool fresh = false;
        auto file = File::create(tree_, path, bits, fresh);
        if (!file) return std::unexpected(file.error());
        if (slot.kind == Slot::Kind::Staged) {
            if (auto put = file->copy_from(*slot.staged); !put) return std::unexpected(put.error());
            if (!slot.status) return std::unexpected(std::move(slot.status.error()));
        } else if (slot.kind == Slot::Kind::Buffered) {
            if (auto put = file->write(slot.data); !put) return std::unexpected(put.error());
            if (!slot.status) return std::unexpected(std::move(slot.status.error()));
        } else if (!threads_.empty()) {
            if (auto put = write_streamed(slot, *file); !put) return std::unexpected(put.error());
        } else {
            if (!chunk_) chunk_.emplace(kStreamChunk);
            while (true) {
                auto got = slot.reader->read(*chunk_);
                if (!got) return std::unexpected(got.error());
                if (*got == 0) break;
                if (auto put = file->write(std::span(*chunk_).first(*got)); !put) {
                    return std::unexpected(put.error());
                }
            }
        }
        if (recorded && !fresh) {
            if (auto set = file->set_mode(bits & ~umask_); !set) return std::unexpected(set.error());
        }
        if (auto closed = file->close(); !closed) return std::unexpected(closed.error());
        return true;
    }

    const zip::Archive& archive_;
    GameTree tree_;
    const Emit& emit_;
    const BeforeFirstWrite& before_first_write_;
    bool wrote_ = false;
    const std::size_t count_;
    const mode_t umask_;
    std::optional<std::vector<std::uint8_t>> chunk_;

    std::mutex mutex_;
    std::condition_variable ready_;      // a slot became ready
    std::condition_variable_any space_;  // the writer freed a slot and buffer space
    Arena arena_;
    std::array<Slot, kWindow> slots_;
    std::vector<std::vector<std::uint8_t>> spare_;      // chunk buffers, kept so that their memory is reused
    bool staging_ = true;                               // whether unnamed files can be made
    std::optional<platform::UniqueFd> staging_folder_;  // where they are made
    std::size_t staged_ahead_ = 0;                      // staged entries the writer has not finished with
    std::size_t next_ = 0;                              // next entry to prepare
    std::size_t done_ = 0;                              // entries the writer has finished with
    // Last, so that the decoders are stopped and joined before anything they use goes away.
    std::vector<std::jthread> threads_;
};

}  // namespace

std::expected<void, std::string> extract_archive(platform::zip::ArchiveBuffer archive,
                                                 std::string_view dest_dir, const Emit& emit,
                                                 const BeforeFirstWrite& before_first_write) {
    const platform::zip::ArchiveBuffer held = std::move(archive);  // released when this function returns
    const auto bytes = held.bytes();
    if (auto sent = emit("phase_change", Json("extract")); !sent) return std::unexpected(sent.error());
    auto opened = zip::Archive::open(bytes);
    if (!opened) return std::unexpected("Invalid ZIP: " + opened.error());
    Unpacker unpacker(*opened, game_dir(dest_dir, ReleaseType::Release), emit, before_first_write);
    return unpacker.run();
}

}  // namespace vantorlix::commands
