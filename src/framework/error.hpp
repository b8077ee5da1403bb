#pragma once
// The framework's failure value: a message that is shown or answered as it stands.

#include <string>
#include <utility>

namespace framework {

struct Error {
    std::string message;

    explicit Error(std::string text) : message(std::move(text)) {}
};

}  // namespace framework
