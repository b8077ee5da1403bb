/*
 * Answers the "app" plugin's two commands from the core's package information. The core is held
 * through a weak pointer, so the plugin does not keep it alive; when the core is gone, or the
 * command is neither "version" nor "name", handle() returns false and the framework refuses the
 * invoke.
 */
#include "framework/plugins/app.hpp"

#include "framework/core.hpp"

namespace framework::detail {

namespace {

// Joins the three numbers with dots and appends "-pre" and "+build" only when they are not empty:
// 1.2.3 with pre "rc.1" and an empty build gives "1.2.3-rc.1".
std::string version_text(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre.empty()) text += "-" + version.pre;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

class AppPlugin final : public Plugin {
  public:
    explicit AppPlugin(std::weak_ptr<Core> core) : core_(std::move(core)) {}

    [[nodiscard]] std::string_view name() const override { return "app"; }

    bool handle(std::string_view command, Invoke& invoke) override {
        auto core = core_.lock();
        if (!core) return false;
        const auto& package = core->context().package_info;
        if (command == "version") {
            std::move(invoke).resolve(version_text(package.version));
            return true;
        }
        if (command == "name") {
            std::move(invoke).resolve(package.name);
            return true;
        }
        return false;
    }

  private:
    std::weak_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin(std::weak_ptr<Core> core) {
    return std::make_unique<AppPlugin>(std::move(core));
}

}  // namespace framework::detail
