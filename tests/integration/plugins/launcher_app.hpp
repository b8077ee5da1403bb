#pragma once
// The launcher as the page meets it, on the headless backend: the real context, grants, plugins and invoke
// handler, with the application-data folder in a temporary folder of its own and the desktop's default
// handler replaced by a recording one.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/lib.hpp"
#include "integration/page_driver.hpp"

namespace vantorlix::testing {

// A fresh data home for one test; the previous value comes back afterwards.
class DataHome {
  public:
    DataHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plugins-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;
    ~DataHome() {
        if (old_) {
            setenv("XDG_DATA_HOME", old_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path app_data() const { return root_ / "com.vantorlix-launcher.app"; }
    [[nodiscard]] std::filesystem::path game() const { return app_data() / "game" / "release"; }

  private:
    std::filesystem::path root_;
    std::optional<std::string> old_;
};

struct Openings {
    std::mutex mutex;
    std::vector<std::string> targets;

    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return targets;
    }
};

inline framework::Builder launcher_builder(const std::shared_ptr<Openings>& openings) {
    framework::Builder builder;
    register_plugins(
        builder, {.open_handler = [openings](const std::string& target) -> std::expected<void, std::string> {
            std::lock_guard lock(openings->mutex);
            openings->targets.push_back(target);
            return {};
        }});
    builder.invoke_handler(make_invoke_handler(std::make_shared<Services>()));
    return builder;
}

}  // namespace vantorlix::testing
