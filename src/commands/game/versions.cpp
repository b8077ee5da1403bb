#include "commands/game/versions.hpp"

#include <fcntl.h>

#include <optional>
#include <utility>

#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "commands/core/text.hpp"
#include "platform/fs/files.hpp"

namespace vantorlix::commands {

namespace {

constexpr std::string_view kUnreadable = "Unable to read installed version";

// The whole file, or nothing when opening or any read fails (a folder opens fine and fails on read).
std::optional<std::string> read_file(const std::string& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    auto content = platform::read_all(fd.get());
    if (!content) return std::nullopt;
    return std::move(*content);
}

}  // namespace

asio::awaitable<Result> get_installed_version(std::string dest_dir, std::string type_value) {
    const auto type = parse_release_type(type_value);
    if (!type) co_return std::unexpected(Json(type.error()));
    const std::string path = version_file(dest_dir, *type);

    // Any failure to learn about the file means there is no installed version to report.
    if (!platform::path_exists(path)) co_return Json(nullptr);

    const auto content = read_file(path);
    if (!content || !is_valid_utf8(*content)) co_return std::unexpected(Json(kUnreadable));
    co_return Json(std::string(trim_unicode_whitespace(*content)));
}

}  // namespace vantorlix::commands
