#pragma once
// The framework's core "path" plugin: "plugin:path|resolve_directory" {directory: NAME} answers the folder
// of that name as text. Names: "appData", "appLocalData", "appConfig", "appCache", "appLog" (the
// application's own folders, named by its identifier), "home", "data", "localData", "config", "cache",
// "runtime", "temp", "font", "executable", "desktop", "document", "download", "picture", "video", "audio",
// "public", "template".

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "framework/plugin.hpp"

namespace framework {

// The folder of a directory name above for the application `identifier`, by the XDG conventions. Safe from
// any thread.
std::expected<std::filesystem::path, std::string> resolve_directory(std::string_view name,
                                                                    std::string_view identifier);

namespace detail {
class Core;
std::unique_ptr<Plugin> make_path_plugin(std::weak_ptr<Core> core);
}  // namespace detail

}  // namespace framework
