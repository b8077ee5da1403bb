/*
 * Answers whether a path exists for the "fs" plugin, limited to the allow and deny scope read in
 * setup. setup expands a leading "$" variable in each pattern, resolves patterns that have no
 * wildcards in the same way request paths are resolved, and stores them in two lists. handle then
 * resolves the requested path and accepts it only if it matches an allow pattern and no deny
 * pattern. With no allow entries, every path is refused.
 */
#include "framework/plugins/fs.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/acl.hpp"
#include "framework/plugins/path.hpp"
#include "platform/text/ascii.hpp"

namespace framework {

namespace {

namespace stdfs = std::filesystem;

// The names a pattern may use after "$". They are compared without regard to case, and the match
// is passed to resolve_directory.
constexpr std::string_view kDirectoryNames[] = {
    "appData", "appLocalData", "appConfig", "appCache", "appLog",   "home",      "data",     "localData",
    "config",  "cache",        "runtime",   "temp",     "font",     "desktop",   "document", "download",
    "picture", "video",        "audio",     "public",   "template", "executable"};

// The path with ".", ".." and repeated or trailing separators gone, then with its symbolic links resolved
// as far as it exists.
std::expected<stdfs::path, std::string> resolved(std::string_view text) {
    // An empty path, a relative path or one holding NUL is refused before anything touches the
    // file system.
    if (text.empty() || text.find('\0') != std::string_view::npos || text.front() != '/')
        return std::unexpected(std::string("not an absolute path"));
    stdfs::path normal = stdfs::path(text).lexically_normal();
    // "/a/b/" stays "/a/b/" after lexically_normal, with an empty filename; parent_path gives
    // "/a/b". The root "/" is kept as it is.
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    std::error_code ec;
    // Resolves links in the part that exists and appends the remainder, so a path that does not
    // exist yet still resolves.
    auto canonical = stdfs::weakly_canonical(normal, ec);
    if (ec) return std::unexpected(ec.message());
    return canonical;
}

std::expected<std::string, std::string> expand(const std::string& pattern, const std::string& identifier) {
    // A pattern without a leading "$" is used unchanged.
    if (!pattern.starts_with('$')) return pattern;
    const auto end = pattern.find('/');
    // "$HOME/x" gives end 5, variable "HOME" and remainder "/x"; "$HOME" alone takes everything
    // after the "$".
    const std::string_view variable =
        std::string_view(pattern).substr(1, end == std::string::npos ? end : end - 1);
    for (auto name : kDirectoryNames) {
        if (!vantorlix::platform::equals_ignoring_case(name, variable)) continue;
        auto folder = resolve_directory(name, identifier);
        if (!folder) return std::unexpected(folder.error());
        return folder->string() + (end == std::string::npos ? "" : pattern.substr(end));
    }
    // An unknown variable fails setup, so the application is not built.
    return std::unexpected("unknown variable $" + std::string(variable));
}

class FsPlugin final : public Plugin {
  public:
    [[nodiscard]] std::string_view name() const override { return "fs"; }

    std::expected<void, Error> setup(const AppHandle& app, const nlohmann::json& /*settings*/) override {
        // A scope that is not an object contributes no entries.
        const auto scope = app.scope("fs");
        for (const char* kind : {"allow", "deny"}) {
            if (!scope.is_object() || !scope.contains(kind)) continue;
            for (const auto& entry : scope[kind]) {
                if (!entry.contains("path") || !entry["path"].is_string())
                    return std::unexpected(Error("a file-system scope entry names no \"path\""));
                auto pattern = expand(entry["path"].get<std::string>(), app.identifier());
                if (!pattern) return std::unexpected(Error("file-system scope: " + pattern.error()));
                // A pattern without wildcards is a path, and compares in the same resolved form.
                if (pattern->find_first_of("*?") == std::string::npos) {
                    auto path = resolved(*pattern);
                    if (!path)
                        return std::unexpected(Error("file-system scope: " + *pattern + ": " + path.error()));
                    *pattern = path->string();
                }
                (kind[0] == 'a' ? allow_ : deny_).push_back(std::move(*pattern));
            }
        }
        return {};
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command != "exists") return false;
        auto text = read_string(invoke, "path");
        if (!text) {
            std::move(invoke).reject(text.error());
            return true;
        }
        auto path = resolved(*text);
        // A path that cannot be resolved gets the same "forbidden path" answer as one outside the
        // scope, quoting the text the page sent.
        if (!path || !allowed(path->string())) {
            std::move(invoke).reject("forbidden path: " + *text);
            return true;
        }
        std::error_code ec;
        // An error while checking is answered as false.
        std::move(invoke).resolve(stdfs::exists(*path, ec) && !ec);
        return true;
    }

  private:
    [[nodiscard]] bool allowed(const std::string& path) const {
        // Wildcards match against the resolved path with '/' as the component separator. A deny
        // match outweighs any allow match.
        const auto matches = [&](const std::string& pattern) { return acl::glob_match(pattern, path, '/'); };
        return std::ranges::any_of(allow_, matches) && std::ranges::none_of(deny_, matches);
    }

    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() {
    return std::make_unique<FsPlugin>();
}

}  // namespace framework
