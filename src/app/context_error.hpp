#pragma once
// How the readers of the application context's parts report a built-in value that does not parse: the
// value's name and the reason. Building the context turns it into a ContextBuildError, which adds where the
// context was being built.

#include <string>

namespace vantorlix {

struct ValueError {
    std::string what;
    std::string description;
};

[[noreturn]] inline void reject(const std::string& what, const std::string& description) {
    throw ValueError{what, description};
}

}  // namespace vantorlix
