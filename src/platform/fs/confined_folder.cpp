/*
 * Implements ConfinedFolder and OutputFile on Linux file descriptors. Paths below the folder go
 * through open_below. It tries openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS first. Once
 * the kernel refuses that call with ENOSYS or EPERM, it clears the shared beneath_ flag and from
 * then on walks one component at a time with O_NOFOLLOW. root() opens the root descriptor lazily,
 * and the entry points that may create things call it first; open_existing and check_replacing
 * instead treat a missing root as nothing being there. Unnamed O_TMPFILE files are made in the
 * nearest existing folder, found once, and publish links them in under their final name.
 */
#include "platform/fs/confined_folder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"

namespace vantorlix::platform {

namespace {

// mkdir -p, following links on the way: this serves the path down to the folder itself.
std::expected<void, int> create_folders(const std::string& path) {
    // Tries the whole path first; only on ENOENT does it recurse to make the parent and then try
    // again.
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        // Searching from size()-2 skips a trailing slash, so "a/b/" finds the slash before "b". A
        // slash at index 0 means the parent is "/", which is not created.
        const auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        if (slash != std::string::npos && slash != 0) {
            if (auto parent = create_folders(path.substr(0, slash)); !parent) return parent;
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            error = errno;
        }
    }
    // EEXIST counts as success only when a folder stands there, following links; a file of that
    // name stays an error.
    if (error == EEXIST) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    }
    return std::unexpected(error);
}

// Returns the text before the last '/', or an empty view for a name directly in the folder; open()
// reads empty as the folder itself.
std::string_view parent_of(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// Skips the parent and its slash: "a/b/c" with the parent "a/b" gives "c", and with an empty
// parent the whole text.
std::string leaf_of(std::string_view relative, std::string_view parent) {
    return std::string(relative.substr(parent.empty() ? 0 : parent.size() + 1));
}

// Names an unnamed file: through its /proc entry, which any owner may link, or else directly (allowed to
// privileged processes, and by newer kernels to the file's opener). errno tells why not.
bool link_unnamed(int staged, int at, const std::string& name) {
    // AT_SYMLINK_FOLLOW makes linkat name the file that the /proc link points to, not the link
    // itself.
    const std::string self = "/proc/self/fd/" + std::to_string(staged);
    if (::linkat(AT_FDCWD, self.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Only ENOENT, meaning there is no /proc entry, leads to the AT_EMPTY_PATH attempt; any other
    // error is left in errno for the caller.
    if (errno != ENOENT) return false;
    return ::linkat(staged, "", at, name.c_str(), AT_EMPTY_PATH) == 0;
}

// The folder itself, or the nearest one above it that exists: where files are written before they are named.
UniqueFd nearest_folder(std::string path) {
    while (true) {
        // O_PATH opens a folder without needing read permission; an empty path stands for the
        // current directory.
        const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        // Only a missing folder moves the search upward; any other error, or reaching "/" or "",
        // gives an invalid descriptor.
        if (errno != ENOENT || path.empty() || path == "/") return {};
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const auto slash = path.rfind('/');
        // Trailing slashes are dropped first, so "a/b/" steps up to "a". The max keeps "/" when
        // the only slash is the leading one ("/a" becomes "/"), and a relative path with no slash
        // becomes "".
        path = slash == std::string::npos ? std::string() : path.substr(0, std::max<std::size_t>(slash, 1));
    }
}

}  // namespace

mode_t process_umask() {
    // 022 stands when the status file cannot be opened or has no Umask line.
    mode_t mask = 022;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> status(std::fopen("/proc/self/status", "re"),
                                                                 std::fclose);
    if (!status) return mask;
    std::array<char, 256> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), status.get()) != nullptr) {
        unsigned value = 0;
        // %o reads the value as octal, the way the kernel prints it, for example "0022".
        if (std::sscanf(line.data(), "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    return mask;
}

// The root descriptor stays invalid here; root() opens it, and creates the folder if needed, on
// the first open().
ConfinedFolder::ConfinedFolder(std::string root, ConfinedFolderOptions options)
    : root_path_(std::move(root)),
      options_(options),
      umask_(process_umask()),
      beneath_(options.use_openat2) {}

// Starts with the root already open, so root() has nothing to do and open_existing works at once.
ConfinedFolder::ConfinedFolder(UniqueFd root, std::string root_path, ConfinedFolderOptions options)
    : root_path_(std::move(root_path)),
      options_(options),
      umask_(process_umask()),
      root_(std::move(root)),
      beneath_(options.use_openat2) {}

// Makes the folder on first use, then opens below it; a failure to make the folder comes back as
// its errno.
std::expected<UniqueFd, int> ConfinedFolder::open(std::string_view relative, int flags, mode_t mode) {
    if (auto made = root(); !made) return std::unexpected(made.error());
    return open_below(relative, flags, mode);
}

std::expected<UniqueFd, int> ConfinedFolder::open_existing(std::string_view relative, int flags) const {
    // Reports ENOENT instead of creating the folder, which keeps this const and usable from any
    // thread.
    if (!root_.valid()) return std::unexpected(ENOENT);
    return open_below(relative, flags, 0);
}

std::expected<UniqueFd, int> ConfinedFolder::open_below(std::string_view relative, int flags,
                                                        mode_t mode) const {
    if (relative.empty()) {
        // The folder itself is reopened through "." with the caller's flags plus O_CLOEXEC.
        const int fd = ::openat(root_.get(), ".", flags | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        return UniqueFd(fd);
    }
    const std::string path(relative);
    if (beneath_.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
        // openat2 rejects a nonzero mode without O_CREAT, so the mode is zeroed otherwise.
        how.mode = (flags & O_CREAT) != 0 ? mode : 0;
        // RESOLVE_BENEATH refuses any path that leaves the root, through ".." or by being
        // absolute, and RESOLVE_NO_SYMLINKS refuses any link on the way, the last component
        // included, with ELOOP.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        while (true) {
            const long fd = ::syscall(SYS_openat2, root_.get(), path.c_str(), &how, sizeof how);
            if (fd >= 0) return UniqueFd(static_cast<int>(fd));
            // openat2 with RESOLVE_BENEATH can fail with EAGAIN while a rename races the lookup,
            // so that error and EINTR both retry.
            if (errno == EINTR || errno == EAGAIN) continue;
            // Only ENOSYS and EPERM mean the call is unavailable; any other error is the real
            // answer for this path.
            if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
            // The flag only ever goes from true to false in this code, and every call rereads it,
            // so relaxed ordering suffices: a racing thread at worst tries openat2 once more.
            beneath_.store(false,
                           std::memory_order_relaxed);  // an older kernel, or a sandbox that filters it
            break;
        }
    }
    return open_walking(path, flags, mode);
}

std::expected<void, int> ConfinedFolder::make_folders(std::string_view relative) {
    // An existing folder succeeds without any write. ENOENT or ENOTDIR mean some part is missing
    // or not a folder, and are worth trying to create.
    auto opened = open(relative, O_PATH | O_DIRECTORY);
    if (opened) return {};
    if (opened.error() != ENOENT && opened.error() != ENOTDIR) return std::unexpected(opened.error());
    // open("") already tried to make the root, so an empty path ends the recursion with that
    // error.
    if (relative.empty()) return std::unexpected(opened.error());
    const std::string_view parent = parent_of(relative);
    // The recursion makes each missing parent from the top down: "a/b/c" makes "a", then "a/b",
    // then "c" inside it.
    if (auto made = make_folders(parent); !made) return made;
    auto at = open(parent, O_PATH | O_DIRECTORY);
    if (!at) return std::unexpected(at.error());
    const std::string leaf = leaf_of(relative, parent);
    if (::mkdirat(at->get(), leaf.c_str(), 0777) == 0) return {};
    const int error = errno;
    // A folder made by a racing creator is accepted, a link of that name is reported as ELOOP
    // instead of being followed, and anything else keeps EEXIST.
    if (error == EEXIST) {
        struct stat info {};
        if (::fstatat(at->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode)) return {};  // made by someone else meanwhile
            if (S_ISLNK(info.st_mode)) return std::unexpected(ELOOP);
        }
    }
    return std::unexpected(error);
}

std::expected<void, int> ConfinedFolder::make_folders_replacing(std::string_view relative) {
    if (auto made = root(); !made) return made;
    return walk_replacing(relative, true);
}

std::expected<void, int> ConfinedFolder::check_replacing(std::string_view relative) const {
    if (!root_.valid()) return {};
    return walk_replacing(relative, false);
}

// Goes one component at a time using fstatat without following links, so no link is ever entered.
// With `make` false it only looks, and stops at the first part that is not a folder. With `make`
// true it removes that part's name, creates a folder there, and descends through a descriptor
// opened with O_NOFOLLOW.
std::expected<void, int> ConfinedFolder::walk_replacing(std::string_view relative, bool make) const {
    UniqueFd folder;
    int at = root_.get();
    std::size_t start = 0;
    while (start < relative.size()) {
        // The last part has no slash, so min maps npos to size(); after a trailing slash, start
        // passes size() and the loop ends.
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string part(relative.substr(start, slash - start));
        start = slash + 1;
        struct stat info {};
        const bool there = ::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT) return std::unexpected(errno);
        if (there && S_ISLNK(info.st_mode)) return std::unexpected(ELOOP);
        const bool folder_there = there && S_ISDIR(info.st_mode);
        if (!make && !folder_there)
            return {};  // made, or what is in the way replaced; nothing below is there
        if (there && !folder_there && ::unlinkat(at, part.c_str(), 0) != 0 && errno != ENOENT)
            return std::unexpected(errno);
        // EEXIST from mkdirat is tolerated because a folder may appear between fstatat and here;
        // the openat below then checks what is actually there.
        if (!folder_there && ::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(errno);
        UniqueFd next(::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Something that is not a folder, including a link, which O_NOFOLLOW with O_DIRECTORY
        // reports as ENOTDIR, becomes EEXIST, as a failed mkdir would.
        if (!next.valid()) return std::unexpected(errno == ENOTDIR ? EEXIST : errno);
        folder = std::move(next);
        at = folder.get();
    }
    return {};
}

std::expected<void, int> ConfinedFolder::move_into(int from, const std::string& name,
                                                   std::string_view relative) const {
    const std::string_view parent = parent_of(relative);
    // open_existing never creates the root, so a missing root or parent folder fails here with its
    // errno.
    auto at = open_existing(parent, O_PATH | O_DIRECTORY);
    if (!at) return std::unexpected(at.error());
    const std::string leaf = leaf_of(relative, parent);
    // The old name goes first, so that the rename meets a free name: renaming over a file would make some
    // file systems write back the file first, and a folder cannot be renamed over at all.
    if (auto removed = remove_tree(at->get(), leaf); !removed) return removed;
    // renameat needs `from` and the target on one file system; otherwise it fails with EXDEV,
    // which is returned.
    if (::renameat(from, name.c_str(), at->get(), leaf.c_str()) != 0) return std::unexpected(errno);
    return {};
}

// A free name is linked directly. An existing regular file is replaced by linking the file under a
// temporary name and renaming that over it, so the name always refers to a whole file. A link, a
// folder or any failure gives false, and no temporary name is left behind.
bool ConfinedFolder::publish(const OutputFile& staged, std::string_view relative, bool keep_mode) {
    const std::string_view parent = parent_of(relative);
    auto at = open(parent, O_PATH | O_DIRECTORY);
    if (!at) return false;
    const std::string leaf = leaf_of(relative, parent);
    struct stat info {};
    if (::fstatat(at->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // If a name appears between fstatat and linkat, linkat fails with EEXIST, so the name is
        // looked at again and handled as an existing file.
        if (errno == ENOENT && link_unnamed(staged.fd(), at->get(), leaf)) return true;
        if (errno != EEXIST) return false;
        if (::fstatat(at->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    // Only a regular file is replaced; fstatat without following links sees a link as a link, so a
    // link here gives false.
    if (!S_ISREG(info.st_mode)) return false;
    // 07777 keeps the permission, set-id and sticky bits and drops the file type.
    if (keep_mode && !set_mode_where_kept(staged.fd(), info.st_mode & 07777)) return false;
    const std::string temporary = temporary_name(leaf);
    if (!link_unnamed(staged.fd(), at->get(), temporary)) return false;
    if (::renameat(at->get(), temporary.c_str(), at->get(), leaf.c_str()) != 0) {
        ::unlinkat(at->get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

std::optional<OutputFile> ConfinedFolder::unnamed_file(mode_t mode) {
    if (!options_.use_unnamed_files) return std::nullopt;
    // call_once runs the search for the staging folder only once, even when threads race, and the
    // descriptor never changes after that; it stays invalid when no folder up the path could be
    // opened.
    std::call_once(staging_found_, [this] { staging_ = nearest_folder(root_path_); });
    if (!staging_.valid()) return std::nullopt;
    // A file system without O_TMPFILE support fails here, which becomes nullopt.
    UniqueFd fd(::openat(staging_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!fd.valid()) return std::nullopt;
    return OutputFile(std::move(fd));
}

std::expected<void, int> ConfinedFolder::root() {
    if (root_.valid()) return {};
    // The first thing written brings the folder into being; a run that writes nothing leaves none.
    struct stat info {};
    // stat follows links, so a root path that is a link to an existing folder is not recreated;
    // only a missing path is made.
    if (::stat(root_path_.c_str(), &info) != 0) {
        if (auto made = create_folders(root_path_); !made) return made;
    }
    // Later operations go through this descriptor, so they keep reaching this folder even if its
    // path is later renamed.
    const int fd = ::open(root_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    root_ = UniqueFd(fd);
    return {};
}

// open() one component at a time, for kernels without openat2.
std::expected<UniqueFd, int> ConfinedFolder::open_walking(const std::string& path, int flags,
                                                          mode_t mode) const {
    UniqueFd folder;
    int at = root_.get();
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        // Middle parts open only as O_PATH folders. The last part gets the caller's flags and
        // mode, still with O_NOFOLLOW, so a link in the final place fails.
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
        if (last) return UniqueFd(fd);
        folder = UniqueFd(fd);
        at = folder.get();
        start = slash + 1;
    }
}

std::expected<OutputFile, std::string> OutputFile::create(ConfinedFolder& folder, std::string_view relative,
                                                          mode_t mode, bool& fresh) {
    // O_EXCL tells a new file apart from an existing one: `fresh` is true only when this call
    // created the file. On EEXIST the existing file is truncated instead and keeps its own
    // permissions.
    auto made = folder.open(relative, O_WRONLY | O_CREAT | O_EXCL, mode);
    fresh = made.has_value();
    if (!made && made.error() == EEXIST) made = folder.open(relative, O_WRONLY | O_TRUNC);
    if (!made) return std::unexpected(os_error_text(made.error()));
    return OutputFile(std::move(*made));
}

std::expected<void, std::string> OutputFile::write(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto put = write_all(fd_.get(), text); !put) return std::unexpected(os_error_text(put.error()));
    return {};
}

std::expected<void, std::string> OutputFile::copy_from(const OutputFile& from) {
    off_t offset = 0;
    while (true) {
        // sendfile with an offset pointer reads `from` from byte 0 without moving its file
        // position; it returns 0 at end of file, and each chunk is capped at 1 GiB.
        const ssize_t n = ::sendfile(fd_.get(), from.fd_.get(), &offset, std::size_t{1} << 30);
        if (n == 0) return {};
        if (n < 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

std::expected<void, std::string> OutputFile::copy_from(int from, std::uint64_t length) {
    loff_t in = 0;
    while (length > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 30));
        // copy_file_range advances `in` itself, and the output's own file position, since its
        // pointer is null; `in` starts at 0, so only the first `length` bytes are copied.
        ssize_t n = ::copy_file_range(from, &in, fd_.get(), nullptr, chunk, 0);
        // These errors mean this copy is not possible for these files, and the code falls back to
        // sendfile from the same offset. sendfile updates only its local copy of the offset, so
        // `in` is advanced by hand.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            auto offset = static_cast<off_t>(in);
            n = ::sendfile(fd_.get(), from, &offset, chunk);
            if (n > 0) in += n;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) return std::unexpected(os_error_text(EIO));  // the file became shorter meanwhile
        length -= static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<void, std::string> OutputFile::set_mode(mode_t mode) {
    if (auto set = set_mode_where_kept(fd_.get(), mode); !set)
        return std::unexpected(os_error_text(set.error()));
    return {};
}

std::expected<void, std::string> OutputFile::close() {
    // Returns the close error as text instead of dropping it.
    if (auto closed = fd_.close(); !closed) return std::unexpected(os_error_text(closed.error()));
    return {};
}

}  // namespace vantorlix::platform
