/*
 * Parses the compiled-in capabilities JSON and resolves it into the framework's access control; a
 * resolve failure is rejected under "the grants".
 */
#include "app/access_rules.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/context_error.hpp"
#include "framework/acl.hpp"
#include "launcher_data.hpp"

namespace vantorlix {

framework::AccessControl access_rules() {
    auto access = framework::acl::resolve(nlohmann::json::parse(generated::kCapabilities));
    if (!access) {
        reject("the grants", access.error().message);
    }
    return std::move(*access);
}

}  // namespace vantorlix
