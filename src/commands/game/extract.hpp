#pragma once
// Unpacking of the downloaded game archive into the game folder, with its progress events.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/core/command.hpp"
#include "platform/zip/archive_buffer.hpp"

namespace vantorlix::commands {

// Unpacks the ZIP archive held in `archive` into the game folder under `dest_dir` (the application-data
// folder), writing over what is there. Sends "phase_change" "extract" first, then "extract_progress"
// [entry number + 1, entry count] after each folder or file it writes, in archive order; each file is
// complete on disk before its event. Entries whose name contains "Saves", or that would leave the game
// folder, are skipped without an event. A file entry made on a Unix host gets its recorded rwx bits.
//
// The error is "Invalid ZIP: {reason}" when the archive does not open, else the reader's, the file system's
// or the emitter's own text; nothing written before a failure is undone. The archive is released before
// the function returns, on every path.
//
// `before_first_write`, when given, runs once right before the first folder or file is written (never when
// nothing is); its failure ends the unpacking with its text before anything is written.
using BeforeFirstWrite = std::function<std::expected<void, std::string>()>;
std::expected<void, std::string> extract_archive(platform::zip::ArchiveBuffer archive,
                                                 std::string_view dest_dir, const Emit& emit,
                                                 const BeforeFirstWrite& before_first_write = {});

}  // namespace vantorlix::commands
