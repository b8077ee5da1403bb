#pragma once
// The framework's core "app" plugin: "plugin:app|version" answers the package version as text ("0.3.1"),
// "plugin:app|name" the package name.

#include <memory>

#include "framework/plugin.hpp"

namespace framework::detail {

class Core;

std::unique_ptr<Plugin> make_app_plugin(std::weak_ptr<Core> core);

}  // namespace framework::detail
