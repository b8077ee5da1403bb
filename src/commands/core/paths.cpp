/*
 * Builds the game's paths under a base folder. game_dir joins "game" and the release type's folder
 * word onto the base, and each file helper joins one file name onto that folder.
 * formatted_version_file concatenates the same pieces directly instead.
 */
#include "commands/core/paths.hpp"

namespace vantorlix::commands {

std::string join_path(std::string_view path, std::string_view segment) {
    std::string joined(path);
    // A slash is added only after a nonempty path that lacks one: "a" + "b" gives "a/b", "a/" +
    // "b" gives "a/b", and "" + "b" gives "b".
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(segment);
    return joined;
}

std::string game_dir(std::string_view base, ReleaseType type) {
    return join_path(join_path(base, "game"), format_release_type(type));
}

std::string version_file(std::string_view base, ReleaseType type) {
    return join_path(game_dir(base, type), "version.txt");
}

std::string gameopts_file(std::string_view base, ReleaseType type) {
    return join_path(game_dir(base, type), ".gameopts");
}

std::string game_executable(std::string_view base, ReleaseType type) {
    return join_path(game_dir(base, type), "Vantorlix.exe");
}

std::string formatted_version_file(std::string_view base, ReleaseType type) {
    // An empty base is the current folder, as in the joined path; "/game/..." would name the root's.
    std::string path(base);
    path.append(base.empty() ? "game/" : "/game/");
    path.append(format_release_type(type));
    path.append("/version.txt");
    return path;
}

}  // namespace vantorlix::commands
