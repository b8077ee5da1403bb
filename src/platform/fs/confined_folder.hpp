#pragma once
// A folder that nothing written through it escapes: every path below it is opened relative to the folder
// itself and never through a symbolic link, so that a link placed in the folder (by the game, the player or
// another program) cannot lead a write outside it. The folder itself, and the path to it, may be links: the
// player may have moved the game elsewhere. The folder is created, with its missing parents, only once
// something is opened in it.
//
// Files can also be written unnamed beside it (O_TMPFILE) and named later, so that a file appears complete
// or not at all.
//
// One thread at a time uses a ConfinedFolder, except unnamed_file() and open_existing(), which are safe from
// any thread; an OutputFile belongs to one thread at a time.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/unique_fd.hpp"

namespace vantorlix::platform {

struct ConfinedFolderOptions {
    // Resolve paths with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it; otherwise,
    // and always when false, one component at a time with O_NOFOLLOW.
    bool use_openat2 = true;
    // Make unnamed files (O_TMPFILE) where the file system allows them; when false, unnamed_file() never
    // makes one, as on a file system without them.
    bool use_unnamed_files = true;
};

// The process's file-creation mask, read without changing it (umask() would, for every thread at once).
mode_t process_umask();

class OutputFile;

class ConfinedFolder {
  public:
    explicit ConfinedFolder(std::string root, ConfinedFolderOptions options = {});
    // The folder open as `root` (whatever its path `root_path` leads to later).
    ConfinedFolder(UniqueFd root, std::string root_path, ConfinedFolderOptions options = {});

    const std::string& root_path() const { return root_path_; }
    // The process's file-creation mask as it was when the folder was made.
    mode_t umask() const { return umask_; }

    // Opens `relative` ("" for the folder itself; "/" separated, no "." or ".." parts) below the folder.
    // Errors are errno values; a link on the way is ELOOP.
    std::expected<UniqueFd, int> open(std::string_view relative, int flags, mode_t mode = 0);

    // open() of what is already below a folder that exists (never creating it). Safe from any thread.
    std::expected<UniqueFd, int> open_existing(std::string_view relative, int flags) const;

    // Creates the folder `relative` with all missing parents; an existing folder is no failure.
    std::expected<void, int> make_folders(std::string_view relative);
    // The same, replacing what stands in the way and is neither a folder nor a link (a file, a pipe, a
    // socket), by removing its name alone; a link on the way is ELOOP.
    std::expected<void, int> make_folders_replacing(std::string_view relative);
    // Whether make_folders_replacing(`relative`) would meet a link on the way (ELOOP), found by looking only.
    std::expected<void, int> check_replacing(std::string_view relative) const;

    // Moves the file `name` of the folder `from` (on the same file system) to `relative`, whose folder
    // exists: whatever has that name first loses it without being opened (a file, a pipe, a socket), or, a
    // folder, goes with all it holds (links in it removed, never followed). Safe from any thread.
    std::expected<void, int> move_into(int from, const std::string& name, std::string_view relative) const;

    // Gives the unnamed file `staged` the name `relative` (its folder made already), replacing a file of that
    // name; with `keep_mode` an existing file's permission bits carry over, as writing into it would have
    // kept them. False when it could not: the caller then writes the file the usual way, which meets whatever
    // stood in the way (a link, a folder, another file system) as it would have without the unnamed file.
    bool publish(const OutputFile& staged, std::string_view relative, bool keep_mode);

    // An unnamed file with the permission bits `mode` (less the umask), made in the folder or, before it
    // exists, in the nearest folder above it; it vanishes when closed without a name. Nothing when the file
    // system (or the options) allow none. Safe from any thread.
    std::optional<OutputFile> unnamed_file(mode_t mode);

  private:
    std::expected<void, int> root();
    std::expected<UniqueFd, int> open_walking(const std::string& path, int flags, mode_t mode) const;
    std::expected<UniqueFd, int> open_below(std::string_view relative, int flags, mode_t mode) const;
    std::expected<void, int> walk_replacing(std::string_view relative, bool make) const;

    std::string root_path_;
    ConfinedFolderOptions options_;
    mode_t umask_;
    UniqueFd root_;
    mutable std::atomic<bool> beneath_;
    std::once_flag staging_found_;
    UniqueFd staging_;  // where unnamed files are made, found once
};

// A file being written, with its errors as the system's text.
class OutputFile {
  public:
    // Creates or truncates `relative` below `folder`. A file made here gets `mode` (less the umask) at once;
    // an existing one keeps its own, and `fresh` tells the caller which happened.
    static std::expected<OutputFile, std::string> create(ConfinedFolder& folder, std::string_view relative,
                                                         mode_t mode, bool& fresh);

    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    // Appends the whole of `from`, which was written from its start.
    std::expected<void, std::string> copy_from(const OutputFile& from);
    // Appends the first `length` bytes of the file open as `from`.
    std::expected<void, std::string> copy_from(int from, std::uint64_t length);
    std::expected<void, std::string> set_mode(mode_t mode);
    std::expected<void, std::string> close();
    int fd() const { return fd_.get(); }

  private:
    friend class ConfinedFolder;
    explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace vantorlix::platform
