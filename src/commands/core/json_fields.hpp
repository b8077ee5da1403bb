#pragma once
// Fields of an outside JSON document (the release feed). A field is present only when the value that holds
// it is an object, the object has exactly that key, and the value under the key has the expected JSON type;
// anything else (not an object, no such key, null, another type) counts as missing.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorlix::commands {

// The value under `key` when it has the JSON type `type`, else null.
inline const nlohmann::json* json_field(const nlohmann::json& holder, std::string_view key,
                                        nlohmann::json::value_t type) {
    if (!holder.is_object()) return nullptr;
    const auto found = holder.find(key);
    if (found == holder.end() || found->type() != type) return nullptr;
    return &*found;
}

// The string under `key`, exactly as the document holds it (not trimmed, possibly empty).
inline const std::string* string_field(const nlohmann::json& holder, std::string_view key) {
    const auto* value = json_field(holder, key, nlohmann::json::value_t::string);
    return value == nullptr ? nullptr : value->get_ptr<const std::string*>();
}

// The array under `key`.
inline const nlohmann::json::array_t* array_field(const nlohmann::json& holder, std::string_view key) {
    const auto* value = json_field(holder, key, nlohmann::json::value_t::array);
    return value == nullptr ? nullptr : value->get_ptr<const nlohmann::json::array_t*>();
}

}  // namespace vantorlix::commands
