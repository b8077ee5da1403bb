#pragma once
// Starting a program that runs on its own: the launcher neither waits for it nor follows it afterwards.
// Safe from any thread.

#include <expected>
#include <string>
#include <system_error>

namespace vantorlix::platform::process {

// Runs the program at `program` (a path; no search path and no shell) with no arguments, in `working_dir`,
// with the caller's environment and standard streams. The program gets a session of its own and is not a
// child of the caller, so it outlives the caller and is never left as a zombie. Answers once the program has
// replaced the new process image; the error is why the folder could not be entered or the program could not
// be started.
std::expected<void, std::error_code> spawn_detached(const std::string& program,
                                                    const std::string& working_dir);

}  // namespace vantorlix::platform::process
