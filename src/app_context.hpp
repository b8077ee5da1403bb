#pragma once

#include "framework/context.hpp"

namespace vantorlix {

// Builds the launcher's compiled-in application context. Runs on start-up's context thread; reads no file
// and no environment.
framework::ApplicationContext generate_context();

}  // namespace vantorlix
