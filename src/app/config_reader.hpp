#pragma once
// Reading the configuration text (config/launcher.json, parsed) into the framework's configuration and
// package information. A value that does not read throws ValueError (context_error.hpp), naming the value by
// its place in the text ("config.windows[0].width") and the reason.

#include <nlohmann/json.hpp>

#include "framework/context.hpp"

namespace vantorlix {

framework::ApplicationConfig read_application_config(const nlohmann::json& root);

framework::PackageInformation read_package_information(const nlohmann::json& root);

}  // namespace vantorlix
