// Runs the launcher's real invoke handler on the headless backend, as window "main" on the application's own
// origin, for scripts: one JSON object a line on standard input, {"cmd": NAME, "args": VALUE} or
// {"cmd": NAME, "bytes": BASE64}; one JSON line per answer, {"cmd": NAME, "ok"|"err": VALUE}, and per event,
// {"event": NAME, "payload": VALUE}, in the order they happen; an event also reaches each of its
// "plugin:event|listen" subscriptions as {"event": NAME, "payload": VALUE, "id": LISTENER}. "plugin:..."
// commands pass the same grants and plugins as they would from the page. Ends when standard input has ended
// and every invoke is answered.

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/lib.hpp"
#include "framework/headless.hpp"
#include "platform/process/address_space.hpp"

namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::uint64_t, std::string> names;  // reply number -> command name
};

void write_line(const nlohmann::json& line) {
    auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main() {
    vantorlix::platform::process::share_allocator_arenas_under_limit();
    Pending pending;
    auto sink = [&pending](std::string_view /*label*/, const nlohmann::json& items) {
        std::lock_guard lock(pending.mutex);
        for (const auto& item : items) {
            if (item.contains("reply")) {
                auto found = pending.names.find(item["reply"].get<std::uint64_t>());
                if (found == pending.names.end()) continue;
                const bool ok = item.contains("ok");
                write_line({{"cmd", found->second}, {ok ? "ok" : "err", ok ? item["ok"] : item["err"]}});
                pending.names.erase(found);
            } else {
                // Listener 0 sees every event; a "plugin:event|listen" subscription's items carry its id.
                nlohmann::json line{{"event", item["event"]}, {"payload", item["payload"]}};
                if (item["id"] != 0) line["id"] = item["id"];
                write_line(line);
            }
        }
        std::fflush(stdout);
        pending.answered.notify_all();
    };

    framework::Builder builder;
    vantorlix::register_plugins(builder);
    builder.invoke_handler(vantorlix::make_invoke_handler(std::make_shared<vantorlix::Services>()));
    auto app = framework::HeadlessApp::start(std::move(builder), vantorlix::build_context(), sink,
                                             framework::HeadlessOptions{.observe_all_events = true});
    if (!app) {
        std::fprintf(stderr, "invoke: %s\n", app.error().message.c_str());
        return 1;
    }

    int status = 0;
    std::uint64_t reply = 0;
    std::string line;
    for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            std::fprintf(stderr, "invoke: line %zu: expected {\"cmd\": NAME, \"args\": VALUE}\n", number);
            status = 1;
            continue;
        }
        {
            std::lock_guard lock(pending.mutex);
            pending.names.emplace(++reply, std::move(request["cmd"].get_ref<std::string&>()));
        }
        // The line goes on as the page message itself, with the reply number as its last key (of two equal
        // keys the last one is read). Building a message from the parsed request would copy the arguments
        // and write them out again, both recursive: arguments nested 100,000 deep would overflow the stack
        // here, although the launcher reads them without recursing.
        app->post(line.substr(0, line.rfind('}')) + ",\"reply\":" + std::to_string(reply) + "}");
    }

    std::unique_lock lock(pending.mutex);
    pending.answered.wait(lock, [&] { return pending.names.empty(); });
    return status;
}
