#pragma once
// The "fs" plugin: "plugin:fs|exists" {path} answers whether the file or folder is there, for a path the "fs"
// scope allows. Scope entries are {"path": PATTERN}; a pattern may start with a base-folder variable
// ("$APPDATA", "$HOME" ... one for each name of resolve_directory, in capitals) and may hold wildcards ("*"
// within one component, "**" across components). A path is made lexically normal (".." resolved, a trailing
// separator dropped), then its symbolic links are resolved, and only then tested, so neither can lead it
// out of the scope.

#include <memory>

#include "framework/plugin.hpp"

namespace framework {

std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace framework
