#include "commands/game/versions.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/core/paths.hpp"
#include "commands/core/release_lookup.hpp"
#include "commands/core/release_type.hpp"
#include "commands/core/text.hpp"
#include "platform/fs/files.hpp"

namespace vantorlix::commands {

namespace {

constexpr std::string_view kUnreadable = "Unable to read installed version";

// A tag comes from a release document, so no tag that a download recorded is longer than the document's
// limit; anything longer is not what a download wrote.
constexpr std::size_t kMaxVersionFile = kReleaseDocumentLimit;

}  // namespace

asio::awaitable<Result> get_installed_version(std::string dest_dir, std::string type_value) {
    const auto type = parse_release_type(type_value);
    if (!type) co_return std::unexpected(Json(type.error()));
    const std::string path = version_file(dest_dir, *type);

    // Any failure to learn about the file means there is no installed version to report.
    if (!platform::path_exists(path)) co_return Json(nullptr);

    // A pipe, a device or a folder in its place is unreadable at once, never waited for or read without end.
    const auto content = platform::read_regular_file(path, kMaxVersionFile);
    if (!content || !is_valid_utf8(content->bytes)) co_return std::unexpected(Json(kUnreadable));
    co_return Json(std::string(trim_unicode_whitespace(content->bytes)));
}

}  // namespace vantorlix::commands
