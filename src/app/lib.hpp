#pragma once
// The launcher's own assembly: start-up (run) and the command dispatcher (invoke_handler) that the web
// interface reaches for every application command.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/core/command.hpp"
#include "commands/game/download.hpp"
#include "commands/game/gameopts.hpp"
#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/plugins/default_handler.hpp"
#include "platform/fswatch/watcher.hpp"
#include "platform/http/http.hpp"

namespace vantorlix {

// The objects that commands share for the whole run, owned by the application through its invoke handler.
struct Services {
    // One libcurl reactor for every request of every command.
    platform::http::Reactor http;
    // One download runs at a time; a second call waits for its turn.
    commands::DownloadGate download_gate;
    // Calls on one options file are put in order.
    commands::GameoptsLocks gameopts_locks;
    // Every game-folder watcher shares one inotify instance.
    std::shared_ptr<platform::fswatch::FsWatchHub> watch_hub =
        std::make_shared<platform::fswatch::FsWatchHub>();
};

// One command of the dispatcher's table. A sync adapter reads its arguments and runs its body inside the
// dispatcher's call; an async adapter does both inside a task of the runtime. Adapters read the arguments in
// table order with framework::read_args and pass the values to the body.
using SyncAdapter = commands::Result (*)(framework::Invoke& invoke, Services& services);
using AsyncAdapter = asio::awaitable<commands::Result> (*)(framework::Invoke& invoke, Services& services);
struct Command {
    std::string_view name;
    std::variant<SyncAdapter, AsyncAdapter> adapter;
};

// What the plugins take from the assembly; tests replace the desktop's default handler with a recording one.
struct PluginOptions {
    framework::DefaultHandler open_handler = framework::open_with_system_handler;
};

// Registers the seven plugins, in their fixed order, on `builder`.
void register_plugins(framework::Builder& builder, const PluginOptions& options = {});

// The event sender that command bodies take: events of `window` go to every listener of the application.
commands::Emit make_emit(framework::Window window);

// The application's commands.
std::span<const Command> command_table();

// Matches the invoke's name exactly against `table`; false when no entry has it (the invoke is left
// untouched). A sync command is answered before this returns; an async one is moved into a task that answers
// it.
bool dispatch(std::span<const Command> table, const std::shared_ptr<Services>& services,
              framework::Invoke& invoke);

// dispatch() over command_table().
bool invoke_handler(const std::shared_ptr<Services>& services, framework::Invoke& invoke);
framework::InvokeHandler make_invoke_handler(std::shared_ptr<Services> services);

// Bodies of the commands that live here.
std::string greet(std::string_view name);
std::vector<std::string> get_random_messages();

// What a test build of the launcher changes in start-up (tests/support/launcher_test_main.cpp sets them from
// the environment); the production executable runs with none, so it carries no fault and no measurement.
struct StartHooks {
    // The stack size of the context thread, in place of 8 MiB.
    std::optional<std::size_t> context_stack_size;
    // Runs on the context thread before the context is built, where a failed allocation ends the process
    // with its size; an error fails the context with its text.
    std::function<std::expected<void, std::string>()> before_context;
    // Changes the built context before the application is built from it.
    std::function<void(framework::ApplicationContext&)> before_build;
    // Takes the application's invoke handler and gives the one the application runs with.
    std::function<framework::InvokeHandler(framework::InvokeHandler)> wrap_invoke_handler;
};

// What the start-up thread runs: the generated context, or the description of why it could not be built.
std::expected<framework::ApplicationContext, std::string> context_thread_body(const StartHooks& hooks = {});

// Runs context_thread_body on a thread of its own with exactly 8 MiB of stack and joins it. Ends the process
// with code 101 when the thread cannot be created or the context fails on it.
framework::ApplicationContext build_context(const StartHooks& hooks = {});

// Assembles the application, builds the context on its own thread with an 8 MiB stack and runs the event loop
// on the calling thread. Does not return: the process ends with the loop, with code 101 after a fatal stop.
// A start for a data folder that a running launcher holds brings that launcher's window to the front and
// ends with code 0 instead, or with code 1 and one line on standard error when it does not answer.
[[noreturn]] void run(const StartHooks& hooks = {});

}  // namespace vantorlix
