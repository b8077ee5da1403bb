#pragma once
// The launcher's access rules: the grants and scopes of config/capabilities.json (compiled in) in the
// framework's resolved form.

#include "framework/context.hpp"

namespace vantorlix {

// Throws ValueError (context_error.hpp) when a window pattern does not parse, and nlohmann::json's exception
// when the text is not JSON.
framework::AccessControl access_rules();

}  // namespace vantorlix
