#pragma once
// File helpers for the small files the launcher keeps ("version.txt", ".gameopts", the settings store's
// files): whole reads and writes, and replacing a file so that a reader sees the old bytes or the new ones,
// never a mix, whenever the writer is killed or the disk fills up.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/unique_fd.hpp"

namespace vantorlix::platform {

// Every byte, retrying interrupted calls; the error is the errno of the failing call.
std::expected<void, int> write_all(int fd, std::string_view bytes);
std::expected<std::string, int> read_all(int fd);

// Whether a symbolic link in a path's last place is followed.
enum class LastLink { Follow, Refuse };

// What read_regular_file found: the file's bytes and its st_mode (type and permission bits).
struct FileContent {
    std::string bytes;
    mode_t mode = 0;
};

// The whole regular file at `path`, for readers that must answer whatever stands there. The opening never
// waits (a named pipe without a writer, a device), and nothing but a regular file is read: a folder fails
// with EISDIR, any other kind (a pipe, a device such as /dev/zero, a socket) with EINVAL, the system's
// "object unsuitable for reading". A file longer than `max_bytes` fails with EFBIG, "File too large", before
// more than `max_bytes` + 1 bytes are held, also where the size the system reports is not what a read gives
// (a file growing meanwhile, files of /proc). With LastLink::Refuse a link at `path` fails with ELOOP. Other
// failures are the errno of the failing call (ENOENT for nothing there).
std::expected<FileContent, int> read_regular_file(const std::string& path, std::size_t max_bytes,
                                                  LastLink last_link = LastLink::Follow);

// Whether a file or folder is there; any failure to find out counts as not there. A path holding a NUL names
// nothing: the system would read it only up to the NUL, which is another, shorter path.
bool path_exists(const std::string& path);
bool holds_nul(std::string_view path);

// The folder part of a path as text ("." for a bare name, "/" for a name at the root).
std::string parent_folder(std::string_view path);

// Flushes a folder's entries (a rename or removal inside it) to disk.
std::expected<void, int> sync_folder(const std::string& folder);

// Flushes to disk everything written to the file system that holds `folder`: the data of its files and the
// folders that name them, whoever wrote them. Also reports a write-back failure (of any writer) that nobody
// has been told of yet.
std::expected<void, int> sync_file_system(const std::string& folder);

// Takes the exclusive advisory lock of `folder` (flock), waiting as long as another holder keeps it. The lock
// lasts as long as the descriptor: the kernel drops it with a process that ends holding it, killed or not.
// Holders of one folder exclude each other whichever process or descriptor they hold it through. The error
// is the errno of the failing call: a folder that cannot be opened, or a file system without such locks.
std::expected<UniqueFd, int> lock_folder(const std::string& folder);

// Gives the open file `fd` the permission bits `mode` where its file system keeps them. One that cannot keep
// them is no failure and leaves the file as it is: FAT and exFAT refuse modes they cannot store (EPERM), FUSE
// file systems without the operation answer ENOSYS, others EOPNOTSUPP.
std::expected<void, int> set_mode_where_kept(int fd, mode_t mode);

// Removes the file and makes its absence durable; a file that is not there is no failure.
std::expected<void, int> remove_file_durably(const std::string& path);

// `path` with ".tmp-" and 16 random hexadecimal digits appended: a name beside it that nothing else uses.
std::string temporary_name(std::string_view path);
// Whether `entry` is a name that temporary_name(`stem`) makes.
bool is_temporary_name(std::string_view entry, std::string_view stem);

// Removes `name` in the folder `at` with all it holds, never following a link (a link is removed itself);
// one that is not there is no failure. The error is the errno of the first call that failed.
std::expected<void, int> remove_tree(int at, const std::string& name);

// Removes, with all they hold, the entries of the open folder `folder` (none when it is -1) that
// temporary_name(`stem`) makes: what runs that were killed left there. Only for a caller that knows no such
// run is under way.
void remove_temporary_trees(int folder, std::string_view stem);

// Whether anything below the folder `name` of `at` has a path (from `at`, "/" separated) that `matches`,
// never following a link. The error is the errno of the first call that failed.
std::expected<bool, int> any_below(int at, const std::string& name,
                                   const std::function<bool(std::string_view path)>& matches);

// Whether the file system of the open folder `folder` takes names that differ in the case of ASCII letters
// alone for one name: one of the folder's own entries, its letters' case turned, names the same file. Found
// by looking only; a folder without such an entry answers false (it holds nothing the difference matters
// for).
bool folds_case(int folder);

// Room on the file system that holds `path` (or its nearest folder that exists): the bytes an unprivileged
// writer may still put there, and the unit a file's room is counted in.
struct FreeSpace {
    std::uint64_t bytes;
    std::uint64_t block;
};
std::expected<FreeSpace, int> free_space(std::string path);

// Which part of replace_file failed. Up to the rename the old file is untouched and the temporary file is
// gone again; a failure to flush the folder comes after the rename, when `path` holds the new bytes already
// and only their lasting a power cut is in doubt.
struct ReplaceError {
    enum class Step {
        Create,       // making the temporary file beside the target
        Write,        // writing the bytes, or giving them their mode
        Flush,        // flushing them to disk (and closing the file, which reports late write errors)
        Rename,       // renaming the temporary file over the target
        FlushFolder,  // flushing the folder that holds the renamed file
    };
    Step step;
    int code;  // errno
};

// replace_file for the file `name` of the open folder `folder` (any descriptor of it but O_PATH, which cannot
// be flushed): the same steps, through that folder whatever its path leads to meanwhile.
std::expected<void, ReplaceError> replace_file_at(int folder, std::string_view name, std::string_view bytes,
                                                  std::optional<mode_t> mode = std::nullopt);

// Gives `path` the content `bytes` in one step: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary file is renamed over `path`, whose folder is then flushed too. A reader
// sees the old bytes or the new ones, never a mix, whenever the writer is killed or the disk fills up. `mode`
// is the new file's permission bits (the old file's, to keep them); without it the file gets 0666 less the
// process's umask, as a newly created file does. `path` itself is replaced: callers that want a symbolic link
// kept pass the path it leads to. The folder must exist.
std::expected<void, ReplaceError> replace_file(const std::string& path, std::string_view bytes,
                                               std::optional<mode_t> mode = std::nullopt);

// A file that remove_stale_temporaries could not remove, with the errno of the failing call.
struct StaleTemporary {
    std::string path;
    int code;
};

// Removes the temporary files that replace_file left beside `path` when its process was killed: regular
// files of exactly the names it makes, never a folder or a link. Only for a caller that knows no
// replace_file of `path` is under way. The files that could not be removed are answered (one removed
// meanwhile by someone else is no failure).
std::vector<StaleTemporary> remove_stale_temporaries(const std::string& path);

}  // namespace vantorlix::platform
