/*
 * Answers the os plugin's questions on Linux. Platform and family are fixed text, arch and version
 * come from uname, the host name comes from gethostname, and the locale is a language tag derived
 * from environment variables. Every call runs uname first, and an unknown command returns false
 * without answering.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "framework/plugins/os.hpp"

namespace framework {

namespace {

// "fr_FR.UTF-8@euro" -> "fr-FR"; the C and POSIX locales name no language.
std::optional<std::string> language_tag() {
    // Variables are checked in precedence order, and the first non-empty one decides alone. A "C"
    // or "POSIX" value there yields null even when a later variable names a language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): the launcher sets variables
                                                // only before the page runs a command
        if (value == nullptr || *value == '\0') continue;
        std::string tag(value);
        // Cuts at the first '.' or '@', dropping the codeset and modifier. When neither appears,
        // npos keeps the whole text, so "de_DE" becomes "de-DE" after the underscore swap below.
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
        for (char& c : tag) {
            if (c == '_') c = '-';
        }
        return tag;
    }
    return std::nullopt;
}

class OsPlugin final : public Plugin {
  public:
    [[nodiscard]] std::string_view name() const override { return "os"; }

    bool handle(std::string_view command, Invoke& invoke) override {
        utsname system{};
        const bool known = ::uname(&system) == 0;
        if (command == "platform") {
            std::move(invoke).resolve("linux");
        } else if (command == "family") {
            std::move(invoke).resolve("unix");
        } else if (command == "arch" || command == "version") {
            if (!known) {
                std::move(invoke).reject("the system does not say what it is");
            } else {
                // Both fields are NUL-terminated character arrays, answered as JSON text.
                std::move(invoke).resolve(command == "arch" ? system.machine : system.release);
            }
        } else if (command == "locale") {
            auto tag = language_tag();
            std::move(invoke).resolve(tag ? nlohmann::json(*tag) : nlohmann::json(nullptr));
        } else if (command == "hostname") {
            // The buffer is zeroed and only size minus one bytes are offered, so a final NUL
            // remains even if a long name is truncated.
            std::array<char, 256> host{};
            if (::gethostname(host.data(), host.size() - 1) != 0) {
                std::move(invoke).reject("the host has no name");
            } else {
                std::move(invoke).resolve(std::string(host.data()));
            }
        } else {
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() {
    return std::make_unique<OsPlugin>();
}

}  // namespace framework
