#pragma once
// The "shell" plugin: "plugin:shell|open" {path} hands a folder, file or address to the desktop's default
// handler (no shell interpreter ever reads it) and answers null, when the whole of it matches the regular
// expression (ECMAScript) of the plugin's "open" setting. Without that setting nothing is opened. A path with
// a "." or ".." component is refused whatever the pattern says: what it names is not what the pattern saw.

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/default_handler.hpp"

namespace framework {

struct ShellOptions {
    DefaultHandler handler = open_with_system_handler;  // tests record instead
};

std::unique_ptr<Plugin> make_shell_plugin(ShellOptions options = {});

}  // namespace framework
