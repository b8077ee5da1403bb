#pragma once
// Unpacking of an archive into a confined folder. Decoding is the slow part, so decoder threads decode
// entries ahead into a bounded buffer while the calling thread hands them, strictly in archive order, to the
// caller's sink, which writes each one through the folder (and reports its progress). Big files are written
// by the decoders themselves into unnamed files that are named only in their turn, so that several are
// written at once, yet none appears early, and a run killed midway leaves none of them behind.
//
// Given the folder that holds an installed copy, a file entry whose bytes (and recorded bits) the installed
// file at its place holds already is decoded and checked, but not written: the decoders compare as they
// decode, reading the installed file only where it is a regular file of the entry's size.
//
// Decoder threads that cannot be made are done without, down to none; memory that runs out ends the run
// with the system's text for it.
//
// unpack() runs on the calling thread and returns once every decoder has stopped; the sink runs on the
// calling thread only.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/fs/confined_folder.hpp"
#include "platform/zip/zip_reader.hpp"

namespace vantorlix::platform::zip {

struct UnpackOptions {
    // Threads that decode ahead; with none, the calling thread decodes each entry in its turn.
    unsigned decoders = 0;
    // Passed to the folder written into.
    ConfinedFolderOptions folder{};
    // The installed copy that entries are compared with (see above), open; none for a fresh folder.
    const ConfinedFolder* installed = nullptr;
};

// Decoders for a run on `cpus` CPUs while `runnable` tasks are running or waiting for a CPU machine-wide, the
// caller included (nothing when unknown): see unpack.cpp for the rule.
unsigned decoders_for(unsigned cpus, std::optional<unsigned> runnable);
// The same for this process's CPUs and the machine's load right now.
unsigned decoders_for_this_machine();

// Where an entry goes below the folder ("/" between parts, no "." or ".." parts, no trailing "/"; "" for the
// folder itself), or nothing to skip it.
using Placement = std::function<std::optional<std::string>(const Entry&)>;

namespace detail {
class Unpacker;
}

// An entry that is not skipped, decoded (or being decoded) and due to be written.
class DecodedEntry {
  public:
    std::size_t index() const { return index_; }
    const Entry& entry() const { return entry_; }
    // Its place below the folder, as the placement gave it.
    const std::string& path() const { return path_; }

    // Writes the entry below the folder, over what is there: a folder with its missing parents, or a file
    // with its missing parent folders and its data. A file made here gets the permission bits the archive
    // recorded for it on a Unix host (rwx only, the owner keeping read and write; 0666 when none), less the
    // umask; a file written over keeps its own unless the archive records bits, and so does a file made
    // in place of an installed one. The error is the file system's text, or the reader's when the data fail
    // to decode (the file then stays as far as it got). Whether it wrote: a file whose bytes the installed
    // copy holds already is not written. Once: later calls do nothing and answer false.
    std::expected<bool, std::string> write();

  private:
    friend class detail::Unpacker;
    DecodedEntry(detail::Unpacker& unpacker, std::size_t index, const Entry& entry, const std::string& path)
        : unpacker_(unpacker), index_(index), entry_(entry), path_(path) {}

    detail::Unpacker& unpacker_;
    std::size_t index_;
    const Entry& entry_;
    const std::string& path_;
    bool written_ = false;
};

// Called for each entry that is not skipped, in archive order. An entry it does not write is dropped; a
// failure ends the run with its text.
using UnpackSink = std::function<std::expected<void, std::string>(DecodedEntry&)>;

// Unpacks `archive` into the folder `folder` (confined: see confined_folder.hpp), handing every entry that
// `place` does not skip to `sink`. Every entry is opened before its placement decides anything, so that an
// unreadable entry fails the run even where it would be skipped. The error is the first failure in archive
// order: the reader's, or the sink's; nothing of a later entry is left in the folder or beside it.
std::expected<void, std::string> unpack(const Archive& archive, std::string folder, const Placement& place,
                                        const UnpackSink& sink, const UnpackOptions& options = {});

}  // namespace vantorlix::platform::zip
