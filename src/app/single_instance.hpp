#pragma once
// One launcher per data folder: start-up claims the folder, or hands this start over to the launcher that
// holds it.

#include <optional>
#include <string>

#include "framework/handle.hpp"
#include "platform/instance/instance.hpp"

namespace vantorlix {

// The claim on the data folder of `identifier`, or none when whether another launcher holds it cannot be told
// (this start goes on all the same). Ends the process when another launcher holds it: with code 0 once that
// one has brought its window to the front, with code 1 and one line on standard error when it does not answer
// or the folder cannot be guarded.
std::optional<platform::instance::Claim> claim_data_folder(const std::string& identifier);

// Each request of a later start brings the window `label` to the front; the later start hears back once the
// loop has done it, so a launcher whose loop is stuck does not answer.
void present_on_request(platform::instance::Claim& claim, framework::AppHandle app, std::string label);

}  // namespace vantorlix
