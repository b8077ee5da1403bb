/*
 * Opens a path or address with the desktop's default handler only when the whole of it matches the
 * regular expression in the plugin's "open" setting. setup() compiles that pattern once. handle()
 * refuses any path with a NUL byte or a "." or ".." component before matching, then calls the
 * handler from ShellOptions. Without a pattern, every open request is refused.
 */
#include "framework/plugins/shell.hpp"

#include <optional>
#include <regex>

namespace framework {

namespace {

// Splits on '/' and checks each piece, so "a/../b" and "./x" are caught while "a..b" and the empty
// pieces of "/a//b" are not. When no '/' remains, substr with npos takes the rest of the text.
bool has_dot_component(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        const auto part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "." || part == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

class ShellPlugin final : public Plugin {
  public:
    explicit ShellPlugin(ShellOptions options) : options_(std::move(options)) {}

    [[nodiscard]] std::string_view name() const override { return "shell"; }

    std::expected<void, Error> setup(const AppHandle& /*app*/, const nlohmann::json& settings) override {
        // Missing or non-object settings leave pattern_ empty, which refuses every later open.
        // Only a present "open" that is not text, or that std::regex cannot compile, fails setup.
        if (!settings.is_object() || !settings.contains("open")) return {};
        if (!settings["open"].is_string())
            return std::unexpected(Error("the \"open\" setting is not a pattern"));
        try {
            pattern_.emplace(settings["open"].get<std::string>(), std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            return std::unexpected(Error(std::string("the \"open\" pattern does not parse: ") + e.what()));
        }
        return {};
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command != "open") return false;
        auto path = read_string(invoke, "path");
        if (!path) {
            std::move(invoke).reject(path.error());
            return true;
        }
        // A NUL byte would end the text early for C string interfaces, so what is opened could
        // differ from what the pattern saw. regex_match requires the whole path to match, not just
        // a part of it.
        if (!pattern_ || path->find('\0') != std::string::npos || has_dot_component(*path) ||
            !std::regex_match(*path, *pattern_)) {
            std::move(invoke).reject("Scope not allowed: the path \"" + *path +
                                     "\" does not match the open pattern");
            return true;
        }
        // The handler's error text goes back to the page unchanged; on success the answer is null.
        if (auto opened = options_.handler(*path); !opened) {
            std::move(invoke).reject(opened.error());
            return true;
        }
        std::move(invoke).resolve(nullptr);
        return true;
    }

  private:
    ShellOptions options_;
    std::optional<std::regex> pattern_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin(ShellOptions options) {
    return std::make_unique<ShellPlugin>(std::move(options));
}

}  // namespace framework
