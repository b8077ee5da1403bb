#pragma once
// Handing an address or a path to the desktop's default application.

#include <expected>
#include <functional>
#include <string>

namespace framework {

// Opens `target` (a URL, or an absolute path) with the desktop's default handler. Safe from any thread.
using DefaultHandler = std::function<std::expected<void, std::string>(const std::string& target)>;

// The system's handler: runs "xdg-open" with the target as its one argument (no shell reads it) and does not
// wait for it; the program is reaped without the caller's help.
std::expected<void, std::string> open_with_system_handler(const std::string& target);

}  // namespace framework
