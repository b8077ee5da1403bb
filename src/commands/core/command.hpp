#pragma once
// The shape shared by every command body: what it answers and how it reports events. Command bodies know
// nothing of the framework; src/lib wires them to invokes and windows.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorlix::commands {

using Json = nlohmann::json;

// A command's answer: the JSON value on success, or the JSON error value on failure (a message string;
// the boolean false for a failed deletion in remove_folder_type).
using Result = std::expected<Json, Json>;

// Sends one event with a JSON payload to every listener of the application. The error is the framework's
// description of the failure. Safe to call from any thread.
using Emit = std::function<std::expected<void, std::string>(std::string_view event, const Json& payload)>;

}  // namespace vantorlix::commands
