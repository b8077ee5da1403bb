#pragma once
// Error texts shared by the commands.

#include <string>
#include <system_error>

namespace vantorlix::commands {

// A status code with its standard reason phrase: "404 Not Found"; "499 <unknown status code>".
std::string status_text(long code);

// The operating system's description of an error followed by its code: "No such file or directory (os error
// 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace vantorlix::commands
