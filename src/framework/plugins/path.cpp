/*
 * Maps the path plugin's directory names to folders on disk, using the platform's XDG lookups,
 * GLib's special and temporary folders, and the application identifier for the app-prefixed names.
 * resolve_directory() is a free function. The plugin calls it with the identifier from the live
 * Core's configuration. Every failure comes back as text and is passed to the page as a rejection.
 * The plugin holds Core only weakly, so it does not keep the core alive and answers nothing once
 * it is gone.
 */
#include "framework/plugins/path.hpp"

#include <glib.h>

#include "framework/core.hpp"
#include "platform/dirs/dirs.hpp"

namespace framework {

namespace {

namespace dirs = vantorlix::platform::dirs;
using Folder = std::expected<std::filesystem::path, std::string>;

// Appends the identifier as one path component, passing an earlier failure straight through. An
// empty name, ".", "..", or anything containing '/' is refused, so the result stays directly under
// the base. For example, "com.example.app" under "/home/u/.config" gives
// "/home/u/.config/com.example.app", while "../x" fails.
Folder under(Folder base, std::string_view identifier) {
    if (!base) return base;
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
        identifier == "..") {
        return std::unexpected("the identifier \"" + std::string(identifier) + "\" is not a folder name");
    }
    return *base / std::string(identifier);
}

// GLib answers null when no such user folder is configured; the name serves only the error text.
Folder special(GUserDirectory which, std::string_view name) {
    const char* found = g_get_user_special_dir(which);
    if (found == nullptr) return std::unexpected("the " + std::string(name) + " folder is not set");
    return std::filesystem::path(found);
}

}  // namespace

Folder resolve_directory(std::string_view name, std::string_view identifier) {
    // Both names resolve to the same folder, found by the platform's own application-data rule
    // rather than through under().
    if (name == "appData" || name == "appLocalData") return dirs::app_data_dir(identifier);
    if (name == "appConfig") return under(dirs::config_home(), identifier);
    if (name == "appCache") return under(dirs::cache_home(), identifier);
    // Logs go in a "logs" folder inside the application's state folder. For example, a state home
    // of "/home/u/.local/state" gives "/home/u/.local/state/com.example.app/logs".
    if (name == "appLog") {
        auto state = under(dirs::state_home(), identifier);
        if (!state) return state;
        return *state / "logs";
    }
    if (name == "home") return dirs::home();
    if (name == "data" || name == "localData") return dirs::data_home();
    if (name == "config") return dirs::config_home();
    if (name == "cache") return dirs::cache_home();
    if (name == "runtime") return dirs::runtime_dir();
    if (name == "temp") return std::filesystem::path(g_get_tmp_dir());
    if (name == "font") {
        auto data = dirs::data_home();
        if (!data) return data;
        return *data / "fonts";
    }
    // Derived from the home folder, not looked up: "/home/u" gives "/home/u/.local/bin".
    if (name == "executable") {
        auto home = dirs::home();
        if (!home) return home;
        return *home / ".local" / "bin";
    }
    if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, name);
    if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS, name);
    if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD, name);
    if (name == "picture") return special(G_USER_DIRECTORY_PICTURES, name);
    if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, name);
    if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, name);
    if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, name);
    if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES, name);
    // Names match exactly and case-sensitively, so anything else, including an empty name, is an
    // error.
    return std::unexpected("unknown base directory \"" + std::string(name) + "\"");
}

namespace detail {

namespace {

class PathPlugin final : public Plugin {
  public:
    explicit PathPlugin(std::weak_ptr<Core> core) : core_(std::move(core)) {}

    [[nodiscard]] std::string_view name() const override { return "path"; }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command != "resolve_directory") return false;
        auto core = core_.lock();
        // Once the core is gone, the command is reported as not handled and nothing is answered.
        if (!core) return false;
        auto args = read_args<std::string>(invoke, {"directory"});
        if (!args) {
            std::move(invoke).reject(args.error());
            return true;
        }
        // The identifier is read from the core's configuration on each call.
        auto folder = resolve_directory(std::get<0>(*args), core->context().config.identifier);
        if (!folder) {
            std::move(invoke).reject(folder.error());
            return true;
        }
        std::move(invoke).resolve(folder->string());
        return true;
    }

  private:
    std::weak_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin(std::weak_ptr<Core> core) {
    return std::make_unique<PathPlugin>(std::move(core));
}

}  // namespace detail

}  // namespace framework
