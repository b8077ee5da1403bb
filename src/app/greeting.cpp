/*
 * Bodies of two commands: a greeting built around the given name, and a fixed list of four texts.
 */
#include <string>
#include <string_view>
#include <vector>

#include "app/lib.hpp"

namespace vantorlix {

std::string greet(std::string_view name) {
    std::string text = "Hello, ";
    text.append(name).append("! This greeting comes from the launcher's native core.");
    return text;
}

std::vector<std::string> get_random_messages() {
    return {"text.1", "text.2", "text.3", "text.4"};
}

}  // namespace vantorlix
