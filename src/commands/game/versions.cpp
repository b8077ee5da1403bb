#include "commands/game/versions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <optional>

#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "commands/core/text.hpp"

namespace vantorlix::commands {

namespace {

constexpr std::string_view kUnreadable = "Unable to read installed version";

// The whole file, or nothing when opening or any read fails (a folder opens fine and fails on read).
std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

asio::awaitable<Result> get_installed_version(std::string dest_dir, std::string type_value) {
    const auto type = parse_release_type(type_value);
    if (!type) co_return std::unexpected(Json(type.error()));
    const std::string path = version_file(dest_dir, *type);

    // Any failure to learn about the file means there is no installed version to report.
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) co_return Json(nullptr);

    const auto content = read_file(path);
    if (!content || !is_valid_utf8(*content)) co_return std::unexpected(Json(kUnreadable));
    co_return Json(std::string(trim_unicode_whitespace(*content)));
}

}  // namespace vantorlix::commands
