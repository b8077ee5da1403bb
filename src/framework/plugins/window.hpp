#pragma once
// The framework's core "window" plugin: "plugin:window|CMD" {label, ...} acts on the window `label` and
// answers null. CMD: minimize, unminimize, maximize, unmaximize, toggle_maximize, close, show, hide,
// set_focus, center, start_dragging; set_title {label, title}; set_size {label, width, height};
// set_position {label, x, y}; set_resizable, set_decorations, set_always_on_top {label, value}.

#include <memory>

#include "framework/plugin.hpp"

namespace framework::detail {

class Core;

std::unique_ptr<Plugin> make_window_plugin(std::weak_ptr<Core> core);

}  // namespace framework::detail
