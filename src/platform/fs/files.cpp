/*
 * Small-file helpers built directly on POSIX calls, each failure carried as an errno in
 * std::expected. Reads and writes loop until done, retrying interrupted calls, and
 * read_regular_file bounds what it holds. replace_file_at writes a temporary file, flushes it,
 * renames it over the target and flushes the folder; temporary_name makes the temporary's name,
 * and is_marked recognises it again so that remove_stale_temporaries and remove_temporary_trees
 * can find what a killed run left. Folder walks start at open_listing, which refuses links, and
 * then continue relative to the open folder's descriptor.
 */
#include "platform/fs/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <utility>

namespace vantorlix::platform {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write is normal (a pipe, a signal); the loop drops what was written and writes
        // the rest.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads until end of file with no limit, so it suits only descriptors known to end.
std::expected<std::string, int> read_all(int fd) {
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<FileContent, int> read_regular_file(const std::string& path, std::size_t max_bytes,
                                                  LastLink last_link) {
    if (holds_nul(path)) return std::unexpected(ENOENT);
    // With O_NOFOLLOW, open fails with ELOOP when the last part of the path is a symbolic link.
    const int no_follow = last_link == LastLink::Refuse ? O_NOFOLLOW : 0;
    // O_NONBLOCK keeps the open itself from waiting, for example on a named pipe that has no
    // writer; the flag is cleared again once the file is known to be regular.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow));
    if (!fd.valid()) return std::unexpected(errno);
    struct stat metadata {};
    if (::fstat(fd.get(), &metadata) != 0) return std::unexpected(errno);
    if (S_ISDIR(metadata.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(metadata.st_mode)) return std::unexpected(EINVAL);
    // The reported size is checked before anything is read, so an oversized file fails without
    // being read; the read loop checks again because the size may change.
    if (metadata.st_size < 0 || static_cast<std::uintmax_t>(metadata.st_size) > max_bytes)
        return std::unexpected(EFBIG);
    // Reads of a regular file wait for the disk as any read does; a file system that took the flag literally
    // would answer EAGAIN instead.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);

    FileContent content{.bytes = {}, .mode = metadata.st_mode};
    // Safe to reserve: the check above keeps st_size at most max_bytes.
    content.bytes.reserve(static_cast<std::size_t>(metadata.st_size));
    char buffer[8192];
    for (;;) {
        // Past the limit one byte is asked for, which tells a file at the limit from a longer one.
        const std::size_t room = max_bytes - content.bytes.size();
        // With max_bytes 10 and a 10-byte file, the first read gives 10 bytes, room becomes 0 and
        // one byte is requested: 0 means end of file and the content is returned, while a returned
        // byte makes the size 11 and the file fails with EFBIG.
        const ssize_t n = ::read(fd.get(), buffer, room == 0 ? 1 : std::min(sizeof buffer, room));
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        content.bytes.append(buffer, static_cast<std::size_t>(n));
        if (content.bytes.size() > max_bytes) return std::unexpected(EFBIG);
    }
}

bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

bool path_exists(const std::string& path) {
    if (holds_nul(path)) return false;
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0;
}

// "a" gives ".", "/a" gives "/", and "a/b/c" gives "a/b".
std::string parent_folder(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

namespace {

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kSuffixDigits = 16;
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Whether `entry` is `stem`, ".tmp-" and `length` characters of `alphabet`.
bool is_marked(std::string_view entry, std::string_view stem, std::size_t length, std::string_view alphabet) {
    if (!entry.starts_with(stem)) return false;
    entry.remove_prefix(stem.size());
    if (!entry.starts_with(kTemporaryMark)) return false;
    entry.remove_prefix(kTemporaryMark.size());
    return entry.size() == length && entry.find_first_not_of(alphabet) == std::string_view::npos;
}

// Only the name's form is checked here; the caller checks the file's type.
bool is_temporary_of(std::string_view entry, std::string_view name) {
    // What temporary_name makes.
    if (is_marked(entry, name, kSuffixDigits, kHexDigits)) return true;
    // "." NAME ".tmp-" and six letters or digits (mkostemp's): the settings store named its temporary files
    // so before it wrote through replace_file, and a launcher of that version killed while saving left them
    // beside its files, where a start of this one still removes them.
    constexpr std::string_view kLettersAndDigits =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The leading dot is removed first, so ".x.tmp-Ab12Cd" matches the name "x".
    return entry.starts_with('.') && is_marked(entry.substr(1), name, 6, kLettersAndDigits);
}

}  // namespace

std::string temporary_name(std::string_view path) {
    std::random_device device;
    // Two 32-bit draws fill the 64 bits that the 16 hexadecimal digits below encode, four bits
    // each, starting with the lowest.
    const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
    std::string name(path);
    name.append(kTemporaryMark);
    for (std::size_t i = 0; i < kSuffixDigits; ++i)
        name.push_back(kHexDigits[(bits >> (4 * i)) & 0xf]);
    return name;
}

bool is_temporary_name(std::string_view entry, std::string_view stem) {
    return is_marked(entry, stem, kSuffixDigits, kHexDigits);
}

namespace {

// The folder `name` of `at`, read entry by entry; none when it is not a folder reached without a link.
std::expected<std::unique_ptr<DIR, int (*)(DIR*)>, int> open_listing(int at, const std::string& name) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    // On success the DIR owns fd and closedir closes it; on failure fd is still open, hence the
    // close below.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    return dir;
}

}  // namespace

std::expected<void, int> remove_tree(int at, const std::string& name) {
    // unlinkat without AT_REMOVEDIR refuses a folder, with EISDIR on Linux or EPERM where POSIX
    // allows it; those two errors lead on to emptying the folder, and any other error is returned.
    if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR && errno != EPERM) return std::unexpected(errno);
    // Never through a link: should one have taken the folder's place meanwhile, its target is not emptied.
    auto dir = open_listing(at, name);
    if (!dir) return std::unexpected(dir.error());
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own.
    while (const dirent* entry = ::readdir(dir->get())) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        // Each child is named relative to the open folder's descriptor, so a rename of a folder
        // higher up does not redirect the walk.
        if (auto removed = remove_tree(::dirfd(dir->get()), std::string(child)); !removed) return removed;
    }
    // ENOENT is accepted because someone else may have removed the folder meanwhile.
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(errno);
    return {};
}

void remove_temporary_trees(int folder, std::string_view stem) {
    if (folder < 0) return;
    auto dir = open_listing(folder, ".");
    if (!dir) return;
    // Names are collected first so that no entries are removed while the listing is still being
    // read; removal failures are ignored.
    std::vector<std::string> stale;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own.
    while (const dirent* entry = ::readdir(dir->get())) {
        if (is_temporary_name(entry->d_name, stem)) stale.emplace_back(entry->d_name);
    }
    for (const auto& name : stale)
        [[maybe_unused]] auto removed = remove_tree(folder, name);
}

namespace {

std::expected<bool, int> any_below_path(int at, const std::string& name, const std::string& path,
                                        const std::function<bool(std::string_view path)>& matches) {
    auto dir = open_listing(at, name);
    if (!dir) return std::unexpected(dir.error());
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own.
    while (const dirent* entry = ::readdir(dir->get())) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        const std::string below = path + "/" + child;
        // A match is tested before the entry's type is known, so links and files can match as well
        // as folders.
        if (matches(below)) return true;
        struct stat info {};
        if (::fstatat(::dirfd(dir->get()), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(errno);
        // Only real folders are entered: fstatat does not follow links here, and open_listing
        // refuses them too.
        if (!S_ISDIR(info.st_mode)) continue;
        auto found = any_below_path(::dirfd(dir->get()), child, below, matches);
        // Stops at the first match or the first error; a subtree without a match lets the walk go
        // on.
        if (!found || *found) return found;
    }
    return false;
}

// Swaps the case of ASCII letters only, so "Data1" becomes "dATA1"; other bytes stay unchanged.
char turned(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

}  // namespace

std::expected<bool, int> any_below(int at, const std::string& name,
                                   const std::function<bool(std::string_view path)>& matches) {
    return any_below_path(at, name, name, matches);
}

bool folds_case(int folder) {
    auto dir = open_listing(folder, ".");
    if (!dir) return false;
    // Inode numbers do not tell (FUSE file systems may number each name looked up anew): a name that is
    // found, yet not listed, does.
    std::set<std::string> names;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own.
    while (const dirent* entry = ::readdir(dir->get()))
        names.emplace(entry->d_name);
    for (const std::string& name : names) {
        std::string other = name;
        std::ranges::transform(other, other.begin(), turned);
        // Names without letters, such as "." or "123", and names whose turned form is also listed
        // say nothing and are skipped.
        if (other == name || names.contains(other)) continue;
        struct stat found {};
        // Only the first informative name decides: its turned form is not listed, so a lookup
        // finds it only if the file system ignores case.
        return ::fstatat(folder, other.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return false;
}

std::expected<FreeSpace, int> free_space(std::string path) {
    while (true) {
        struct statvfs info {};
        if (::statvfs(path.empty() ? "." : path.c_str(), &info) == 0) {
            // f_bavail counts in f_frsize units; f_bsize serves where f_frsize is 0.
            const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
            return FreeSpace{.bytes = std::uint64_t{info.f_bavail} * unit,
                             .block = std::max<std::uint64_t>(unit, 1)};
        }
        // Only a missing path leads to walking upwards; an empty path or the root has nowhere left
        // to go.
        if (errno != ENOENT || path.empty() || path == "/") return std::unexpected(errno);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const auto slash = path.rfind('/');
        // "/a/b/" becomes "/a/b", then "/a", then "/" (max keeps the root's slash), and a bare "a"
        // becomes the empty string, which is checked as ".".
        path = slash == std::string::npos ? std::string() : path.substr(0, std::max<std::size_t>(slash, 1));
    }
}

std::expected<void, int> sync_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno);
    if (::fsync(fd.get()) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> sync_file_system(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno);
    if (::syncfs(fd.get()) != 0) return std::unexpected(errno);
    return {};
}

std::expected<UniqueFd, int> lock_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno);
    // The lock belongs to this descriptor and lasts only while the returned UniqueFd keeps it
    // open.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return fd;
}

std::expected<void, int> set_mode_where_kept(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0) return {};
    // On these file systems the file keeps whatever bits it was created with.
    if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP) return {};
    return std::unexpected(errno);
}

std::expected<void, int> remove_file_durably(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(errno);
    }
    // The folder is flushed only after a removal that took place; a missing file returns before
    // reaching this step.
    return sync_folder(parent_folder(path));
}

std::expected<void, ReplaceError> replace_file_at(int folder, std::string_view name, std::string_view bytes,
                                                  std::optional<mode_t> mode) {
    using Step = ReplaceError::Step;
    std::string temporary;
    UniqueFd fd;
    // Each attempt draws a new name; only a name collision (EEXIST) is retried, up to eight times,
    // and any other error stops at once with errno still set by that openat.
    for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
        temporary = temporary_name(name);
        // Owner-only until the bytes are complete when the old file's bits are to be applied afterwards.
        fd = UniqueFd(
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666));
        if (!fd.valid() && errno != EEXIST) break;
    }
    if (!fd.valid()) return std::unexpected(ReplaceError{Step::Create, errno});

    // Every failure before the rename removes the temporary file, so the target stays untouched
    // and nothing is left behind.
    const auto fail = [&temporary, folder](Step step, int code) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return std::unexpected(ReplaceError{step, code});
    };
    if (auto written = write_all(fd.get(), bytes); !written) return fail(Step::Write, written.error());
    if (mode) {
        // Masking to 07777 drops the file-type bits, so a full st_mode such as FileContent's can
        // be passed.
        if (auto set = set_mode_where_kept(fd.get(), *mode & 07777); !set)
            return fail(Step::Write, set.error());
    }
    // The data is flushed before the rename so that a power cut cannot leave the target's name
    // pointing at an incomplete file.
    if (::fsync(fd.get()) != 0) return fail(Step::Flush, errno);
    if (auto closed = fd.close(); !closed) return fail(Step::Flush, closed.error());
    const std::string target(name);
    // renameat replaces the target in one step: a reader sees the old file or the new one.
    if (::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) return fail(Step::Rename, errno);
    // The temporary file is not removed here: by now it carries the target's name.
    if (::fsync(folder) != 0) return std::unexpected(ReplaceError{Step::FlushFolder, errno});
    return {};
}

std::expected<void, ReplaceError> replace_file(const std::string& path, std::string_view bytes,
                                               std::optional<mode_t> mode) {
    const UniqueFd folder(::open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An unopenable folder is reported as the Create step, since no temporary file could be made.
    if (!folder.valid()) return std::unexpected(ReplaceError{ReplaceError::Step::Create, errno});
    return replace_file_at(folder.get(), file_name(path), bytes, mode);
}

std::vector<StaleTemporary> remove_stale_temporaries(const std::string& path) {
    std::vector<StaleTemporary> kept;
    const std::string folder = parent_folder(path);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return kept;
    const std::string_view name = file_name(path);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own.
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_temporary_of(entry->d_name, name)) continue;
        bool regular = entry->d_type == DT_REG;
        // Some file systems do not fill in d_type; fstatat, which does not follow links, then
        // tells the type.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat metadata {};
            regular = ::fstatat(::dirfd(dir.get()), entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(metadata.st_mode);
        }
        if (!regular) continue;
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) != 0 && errno != ENOENT) {
            const int code = errno;
            // The folder "/" is joined without a second slash.
            kept.push_back({(folder == "/" ? folder : folder + "/") + entry->d_name, code});
        }
    }
    return kept;
}

}  // namespace vantorlix::platform
