#pragma once
// Unpacking of the downloaded game archive into the game folder, with its progress events.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/core/command.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/zip/archive_buffer.hpp"

namespace vantorlix::commands {

// Unpacks the ZIP archive held in `archive` into the game folder under `dest_dir` (the application-data
// folder), over what is there. Sends "phase_change" "extract" first, then "extract_progress"
// [entry number + 1, entry count] after each folder or file entry it handles, in archive order. Entries
// whose name contains "Saves", or that would leave the game folder, are skipped without an event; where the
// game folder's file system takes names that differ in case alone for one, "Saves" is looked for in any
// case, since such a name would reach the player's saves all the same. A file entry made on a Unix host
// gets its recorded rwx bits.
//
// Nothing of the game folder changes until every entry has been decoded and checked: the release is first
// staged in a folder of its own beside the game folder, on its file system, and only then moved into
// place. A fresh install becomes the game folder in one rename; an update stages only the files whose bytes
// (or recorded bits) differ from the installed ones, and then, entry by entry, gives each its place under a
// name that it frees first (a file or a pipe there loses that name and is never opened; a running program,
// a mapping and a hard link keep the old bytes), making folders where the release has them in place of
// files and files in place of folders. An archive that contradicts itself (a folder entry over one of its
// own files) fails as it did before anything changes, and so does a link on the way, and a folder to be
// replaced that holds the player's saves. An archive whose files, as their sizes are declared, cannot fit
// beside the installed game fails before anything is written, with the system's text for a full disk.
// A failed run removes its staged files; those of a run that was killed go at the start of the next.
//
// `before_swap`, when given, runs once with the game folder open right before its first change (never when
// nothing changes); its failure ends the run with its text, the game folder as it was.
//
// Answers the game folder, open (also for reading its entries and flushing it), or an invalid descriptor
// when there is none (a first install whose entries were all skipped). The error is "Invalid ZIP: {reason}"
// when the archive does not open, else the reader's, the file system's or the emitter's own text. The
// archive is released before the function returns, on every path.
using BeforeSwap = std::function<std::expected<void, std::string>(int game_folder)>;
std::expected<platform::UniqueFd, std::string> extract_archive(platform::zip::ArchiveBuffer archive,
                                                               std::string_view dest_dir, const Emit& emit,
                                                               const BeforeSwap& before_swap = {});

// Whether the path `game_dir` still leads to the folder open as `game_folder`; the error says it does not.
std::expected<void, std::string> still_the_game_folder(int game_folder, const std::string& game_dir);

}  // namespace vantorlix::commands
