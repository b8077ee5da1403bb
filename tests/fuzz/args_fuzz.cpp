// Page messages as the bridge receives them, then the argument reading of a four-key command. Whatever the
// bytes, parsing and reading must not crash, an invoke answers at most once, and a reading failure names the
// first key that failed in the fixed error form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "framework/invoke.hpp"
#include "framework/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto parsed = framework::protocol::parse_message(body);
    if (!parsed.message) return 0;

    int answers = 0;
    {
        // Moved, as the bridge does: a copy of deeply nested arguments would recurse once per level.
        framework::Invoke invoke(std::move(parsed.message->cmd), std::move(parsed.message->args),
                                 framework::Window("main", framework::AppHandle()),
                                 [&answers](bool /*ok*/, const nlohmann::json& /*value*/) { ++answers; });
        auto args = framework::read_args<std::string, std::string, std::string, bool>(
            invoke, {"destDir", "key", "value", "overwrite"});
        if (!args) {
            const std::string prefix = "invalid args `";
            if (args.error().compare(0, prefix.size(), prefix) != 0) std::abort();
            if (args.error().find("` for command `" + invoke.name() + "`: ") == std::string::npos)
                std::abort();
            std::move(invoke).reject(args.error());
        }
    }  // an invoke left unanswered answers from its destructor
    if (answers != 1) std::abort();
    return 0;
}
