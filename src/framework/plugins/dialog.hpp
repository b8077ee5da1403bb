#pragma once
// The "dialog" plugin: the desktop's own dialogs, modal, answered when the user closes them.
//   message {message, title?, kind?: "info"|"warning"|"error", okLabel?}            -> null
//   ask {message, title?, kind?, yesLabel?, noLabel?}                              -> true for yes
//   confirm {message, title?, kind?, okLabel?, cancelLabel?}                       -> true for ok
//   open {title?, defaultPath?, directory?, multiple?, filters?: [{name, extensions: [..]}]}
//        -> the chosen path (a list of them with multiple), or null when cancelled
//   save {title?, defaultPath?, filters?}                                          -> the path, or null
// Without a display every command fails.

#include <memory>

#include "framework/plugin.hpp"

namespace framework {

std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace framework
