#pragma once
// Fields of an outside JSON document (the release feed). A field is present only when the value that holds
// it is an object, the object has exactly that key, and the value under the key has the expected JSON type;
// anything else (not an object, no such key, null, another type) counts as missing.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorlix::commands {

// The value under `key` as `Pointer` (a pointer to one of the JSON types), or null when it is missing or has
// another type.
template <class Pointer>
Pointer json_field(const nlohmann::json& holder, std::string_view key) {
    if (!holder.is_object()) return nullptr;
    const auto found = holder.find(key);
    if (found == holder.end()) return nullptr;
    return found->get_ptr<Pointer>();
}

// The string under `key`, exactly as the document holds it (not trimmed, possibly empty).
inline const std::string* string_field(const nlohmann::json& holder, std::string_view key) {
    return json_field<const nlohmann::json::string_t*>(holder, key);
}

// The array under `key`.
inline const nlohmann::json::array_t* array_field(const nlohmann::json& holder, std::string_view key) {
    return json_field<const nlohmann::json::array_t*>(holder, key);
}

}  // namespace vantorlix::commands
