#pragma once
// A plugin serves the page commands "plugin:NAME|CMD" of its name. The framework sets plugins up in
// registration order when the application is built, and calls handle() on the loop thread for every invoke of
// its namespace.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/error.hpp"
#include "framework/handle.hpp"
#include "framework/invoke.hpp"

namespace framework {

class Plugin {
  public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    virtual ~Plugin() = default;

    // The namespace of the plugin's commands ("store" serves "plugin:store|...").
    [[nodiscard]] virtual std::string_view name() const = 0;

    // Called once while the application is built, with the configuration's settings under the plugin's name
    // (null when it has none). A failure stops the build.
    virtual std::expected<void, Error> setup(const AppHandle& /*app*/, const nlohmann::json& /*settings*/) {
        return {};
    }

    // Takes the invoke of `command` (the part after "|") and answers it now or later; false when the plugin
    // has no such command (the framework then refuses the invoke).
    virtual bool handle(std::string_view command, Invoke& invoke) = 0;

    // Script run in every page of the application after the framework's own, before any page script.
    [[nodiscard]] virtual std::string page_script() const { return {}; }

    // Called on the loop thread once the loop has ended, before the process may end without unwinding:
    // the last chance to write what must not be lost.
    virtual void on_exit() {}
};

}  // namespace framework
