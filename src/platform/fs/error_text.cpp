#include "platform/fs/error_text.hpp"

#include <string.h>

namespace vantorlix::platform {

std::string os_error_description(int code) {
    // strerror_r (GNU form) is the thread-safe description; the buffer is only used for unknown codes.
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);
}

std::string os_error_text(int code) {
    std::string text = os_error_description(code);
    text.append(" (os error ");
    text.append(std::to_string(code));
    text.push_back(')');
    return text;
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace vantorlix::platform
