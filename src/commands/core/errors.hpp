#pragma once
// Error texts shared by the commands.

#include <string>

namespace vantorlix::commands {

// A status code with its standard reason phrase: "404 Not Found"; "499 <unknown status code>".
std::string status_text(long code);

}  // namespace vantorlix::commands
