#pragma once
// The "store" plugin: key-value documents kept as JSON files in the application's data folder.
//
//   load {path, autoSave?}  -> a document id (the same one for a file already loaded)
//   get {rid, key}          -> {exists, value}       set {rid, key, value} -> null
//   keys {rid} -> [key...]  length {rid} -> count    entries {rid} -> [[key, value]...]
//   delete {rid, key} -> whether it was there        clear {rid}, reset {rid}, save {rid} -> null
//
// A file is one JSON object, pretty-printed with an indent of two spaces, keys in the order they were first
// set, replaced atomically (a temporary file in the same folder, flushed to disk, then renamed); a save that
// would write the very bytes the file already holds leaves it untouched. With automatic saving a change is
// written once no other change has followed for the debounce interval; changes still unsaved when the loop
// ends are written then. A file that is not a JSON object, that holds a value nested deeper than
// kMaxStoreDepth, that is longer than kMaxStoreFile or that cannot be read, is moved aside
// ("NAME.corrupt-TIME"), never overwritten, and the document starts empty; temporary files that an
// interrupted save left beside it are removed when it loads. set refuses a value nested deeper than
// kMaxStoreDepth.
//
// A document opens whatever is on disk: where its file cannot be used and stays (a folder in its place, a
// read-only folder), it starts empty and lives in memory. A save that fails (that, a full disk, a folder that
// cannot be made) leaves the file whole and the document as it is; the next save that can write writes it
// all, moving an unusable file aside first. Standard error gets one line when a document cannot be kept, not
// one per failed save, and another only after a save has succeeded.
//
// A name is resolved inside the data folder with its symbolic links followed, and must stay there: a name or
// a link that leads out of the folder, or into one of the reserved folders, is refused.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace framework {

// Arrays and objects inside one another, counted from the value itself ([[1]] is two levels).
inline constexpr std::size_t kMaxStoreDepth = 128;
// The longest file a document is loaded from: settings take a few hundred bytes, and a document of a few
// megabytes still loads, while a file that could never have been a document (one grown without end, a
// sparse one of terabytes) is not read into memory.
inline constexpr std::size_t kMaxStoreFile = std::size_t{4} << 20;

// A folder of the data folder that belongs to someone else: no store file may be it or lie inside it.
struct ReservedFolder {
    std::filesystem::path folder;  // relative to the data folder
    std::string description;       // how a refusal names it: "the game folder"
};

struct StoreOptions {
    std::chrono::milliseconds debounce{100};
    std::vector<ReservedFolder> reserved;
};

std::unique_ptr<Plugin> make_store_plugin(StoreOptions options = {});

}  // namespace framework
