#pragma once
// The "store" plugin: key-value documents kept as JSON files in the application's data folder.
//
//   load {path, autoSave?}  -> a document id (the same one for a file already loaded)
//   get {rid, key}          -> {exists, value}       set {rid, key, value} -> null
//   keys {rid} -> [key...]  length {rid} -> count    entries {rid} -> [[key, value]...]
//   delete {rid, key} -> whether it was there        clear {rid}, reset {rid}, save {rid} -> null
//
// A file is one JSON object, pretty-printed with an indent of two spaces, keys in the order they were first
// set, replaced atomically (a temporary file in the same folder, flushed to disk, then renamed). With
// automatic saving a change is written once no other change has followed for the debounce interval; changes
// still unsaved when the loop ends are written then. A file that is not a JSON object is moved aside
// ("NAME.corrupt-TIME"), never overwritten, and the document starts empty.

#include <chrono>
#include <memory>

#include "framework/plugin.hpp"

namespace framework {

struct StoreOptions {
    std::chrono::milliseconds debounce{100};
};

std::unique_ptr<Plugin> make_store_plugin(StoreOptions options = {});

}  // namespace framework
