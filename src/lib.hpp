#pragma once

namespace vantorlix {

// Assembles the application on the framework, builds the compiled-in context on its own thread and runs the
// event loop on the calling thread. Exits the process with code 101 after a fatal stop.
void run();

}  // namespace vantorlix
