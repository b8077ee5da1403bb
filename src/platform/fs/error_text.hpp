#pragma once
// The operating system's description of an error, as every layer reports it. Safe from any thread.

#include <string>
#include <system_error>

namespace vantorlix::platform {

// The description alone: "No such file or directory".
std::string os_error_description(int code);
// The description followed by its code: "No such file or directory (os error 2)".
std::string os_error_text(int code);
// The same for an error of the system's categories; any other error's own message.
std::string os_error_text(const std::error_code& error);

}  // namespace vantorlix::platform
