#include "commands/game/remove_folder.hpp"

#include <filesystem>
#include <system_error>

#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "platform/fs/files.hpp"

namespace vantorlix::commands {

asio::awaitable<Result> remove_folder_type(std::string dest_dir, std::string type_value) {
    const auto type = parse_release_type(type_value);
    if (!type) co_return std::unexpected(Json(type.error()));
    const std::filesystem::path folder = game_dir(dest_dir, *type);
    // The system would read a path holding a NUL only up to it: a folder above the game folder, perhaps.
    if (platform::holds_nul(folder.native())) co_return Json(nullptr);

    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (error || !std::filesystem::exists(status)) co_return Json(nullptr);
    // Something that is not a folder in the game folder's place is not ours to delete.
    if (!std::filesystem::is_directory(status)) co_return std::unexpected(Json(false));

    // remove_all does not follow symbolic links: a link inside is removed, its target is left alone.
    std::filesystem::remove_all(folder, error);
    if (error) co_return std::unexpected(Json(false));
    co_return Json(nullptr);
}

}  // namespace vantorlix::commands
