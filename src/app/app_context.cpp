/*
 * Builds the framework's application context from configuration JSON text: settings, embedded
 * assets, package information, access rules and the default window icon. A ValueError or JSON
 * exception raised while any part is read becomes one ContextBuildError, whose message has its
 * line breaks turned to blanks and ends with the source position where the context was being
 * built.
 */
#include "app/app_context.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "app/access_rules.hpp"
#include "app/config_reader.hpp"
#include "app/context_error.hpp"
#include "app/window_icon.hpp"
#include "launcher_data.hpp"

namespace vantorlix {

namespace {

using nlohmann::json;

std::string position(const std::source_location& where) {
    std::string_view file = where.file_name();
    // Keeps the path from its last "src/" onward, e.g. "/build/x/src/app/main.cpp" becomes
    // "src/app/main.cpp"; a path without "src/" stays whole.
    if (const auto src = file.rfind("src/"); src != std::string_view::npos) {
        file.remove_prefix(src);  // the same text whichever folder the program was built in
    }
    return std::string(file) + ":" + std::to_string(where.line());
}

// Start-up reports the failure as one line, whatever the offending value holds.
std::string failure(std::string reason, const std::source_location& where) {
    for (char& c : reason) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return "a required built-in value of the application context did not parse: " + reason +
           " (context built at " + position(where) + ")";
}

}  // namespace

framework::ApplicationContext context_from_config(std::string_view config_text, std::source_location where) {
    try {
        const json root = json::parse(config_text);
        framework::ApplicationContext context;
        context.config = read_application_config(root);
        context.assets = embedded_assets();  // references to the stored streams only; nothing is decoded
        context.package_info = read_package_information(root);
        context.access = access_rules();
        context.default_window_icon = default_window_icon();
        return context;
    } catch (const ValueError& e) {
        // The ValueError's subject and description are joined with ": " before the flattening and
        // the position are added.
        throw ContextBuildError(failure(e.what + ": " + e.description, where));
    } catch (const json::exception& e) {
        throw ContextBuildError(failure(std::string("the configuration: ") + e.what(), where));
    }
}

framework::ApplicationContext generate_context() {
    return context_from_config(generated::kLauncherConfig);
}

}  // namespace vantorlix
