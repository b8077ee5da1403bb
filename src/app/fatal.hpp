#pragma once
// How start-up ends when the launcher cannot run: one line on standard error and code 101.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantorlix {

[[noreturn]] inline void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace vantorlix
