#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/dirs/dirs.hpp"

namespace vantorlix::platform::dirs {

namespace {

namespace fs = std::filesystem;

// Lexically normal and without a trailing separator, so that joined paths compare equal however the
// variable was written.
fs::path tidy(const fs::path& path) {
    auto normal = path.lexically_normal();
    if (normal.has_filename() || normal == normal.root_path()) return normal;
    return normal.parent_path();
}

// A variable the convention ignores when it is empty or relative.
std::expected<fs::path, std::string> from_env(const char* name, std::string_view fallback_under_home) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the launcher sets variables only before the page runs a command
    if (const char* value = std::getenv(name); value != nullptr && *value == '/') return tidy(value);
    auto base = home();
    if (!base) return base;
    return tidy(*base / fs::path(fallback_under_home));
}

}  // namespace

std::expected<fs::path, std::string> home() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the launcher sets variables only before the page runs a command
    if (const char* value = std::getenv("HOME"); value != nullptr && *value == '/') return tidy(value);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir == '/') {
        return tidy(found->pw_dir);
    }
    return std::unexpected(std::string("the home folder is unknown"));
}

std::expected<fs::path, std::string> data_home() {
    return from_env("XDG_DATA_HOME", ".local/share");
}

std::expected<fs::path, std::string> config_home() {
    return from_env("XDG_CONFIG_HOME", ".config");
}

std::expected<fs::path, std::string> cache_home() {
    return from_env("XDG_CACHE_HOME", ".cache");
}

std::expected<fs::path, std::string> state_home() {
    return from_env("XDG_STATE_HOME", ".local/state");
}

std::expected<fs::path, std::string> runtime_dir() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the launcher sets variables only before the page runs a command
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && *value == '/')
        return tidy(value);
    return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
}

std::expected<fs::path, std::string> app_data_dir(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string_view::npos) {
        return std::unexpected("the identifier \"" + std::string(identifier) + "\" is not a folder name");
    }
    auto base = data_home();
    if (!base) return base;
    return *base / std::string(identifier);
}

}  // namespace vantorlix::platform::dirs
