#pragma once
// The "os" plugin: facts about the operating system, each answered as text. "plugin:os|platform" ("linux"),
// "arch" (the machine, "x86_64"), "version" (the kernel release), "family" ("unix"), "locale" (the user's
// language tag such as "fr-FR", or null when none is set), "hostname".

#include <memory>

#include "framework/plugin.hpp"

namespace framework {

std::unique_ptr<Plugin> make_os_plugin();

}  // namespace framework
