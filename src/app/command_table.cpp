/*
 * Adapts each launcher command to the framework's invoke interface and lists them in a
 * name-to-function table. Each adapter reads its named arguments with read_args, turns a read
 * failure into an error Result holding the message as a JSON string, and passes the values plus
 * any shared services it needs to the command body. Some adapters are plain functions and some are
 * coroutines that await an asynchronous body. make_emit wraps a window as an event sender, so
 * command bodies emit without holding a window themselves.
 */
#include <optional>
#include <string>
#include <utility>

#include "app/lib.hpp"
#include "commands/core/env.hpp"
#include "commands/game/download.hpp"
#include "commands/game/gameopts.hpp"
#include "commands/game/latest_version.hpp"
#include "commands/game/launch_game.hpp"
#include "commands/game/remove_folder.hpp"
#include "commands/game/versions.hpp"
#include "commands/game/watch.hpp"
#include "commands/utils/net.hpp"

namespace vantorlix {

namespace {

using commands::Json;
using commands::Result;
using framework::Invoke;

// Wraps a read_args message as the error side of a Result, carried to the caller as a JSON string.
Result args_error(std::string text) {
    return std::unexpected(Json(std::move(text)));
}

Result greet_command(Invoke& invoke, Services& /*services*/) {
    auto args = framework::read_args<std::string>(invoke, {"name"});
    if (!args) return args_error(std::move(args.error()));
    return greet(std::get<0>(*args));
}

Result get_env_command(Invoke& invoke, Services& /*services*/) {
    auto args = framework::read_args<std::string>(invoke, {"key"});
    if (!args) return args_error(std::move(args.error()));
    auto value = commands::get_env(std::get<0>(*args));
    // get_env's own error text reaches the caller the same way as an argument error.
    if (!value) return std::unexpected(Json(std::move(value.error())));
    return *value;
}

Result get_random_messages_command(Invoke& /*invoke*/, Services& /*services*/) {
    return get_random_messages();
}

Result watch_game_folder_command(Invoke& invoke, Services& services) {
    auto args = framework::read_args<std::string, std::string>(invoke, {"basePath", "releaseType"});
    if (!args) return args_error(std::move(args.error()));
    // The bound names follow the order of the keys given to read_args.
    auto& [base_path, release_type] = *args;
    // The emitter is bound to the invoking window, so folder events go back to the window that
    // asked to watch.
    return commands::watch_game_folder(services.watch_hub, make_emit(invoke.window()), base_path,
                                       release_type);
}

Result check_game_folder_status_command(Invoke& invoke, Services& /*services*/) {
    auto args = framework::read_args<std::string, std::string>(invoke, {"basePath", "releaseType"});
    if (!args) return args_error(std::move(args.error()));
    auto& [base_path, release_type] = *args;
    return commands::check_game_folder_status(base_path, release_type);
}

// Awaits the asynchronous body and hands its Result back unchanged; no arguments are read.
asio::awaitable<Result> get_latest_version_command(Invoke& /*invoke*/, Services& services) {
    co_return co_await commands::get_latest_version(services.http);
}

asio::awaitable<Result> get_installed_version_command(Invoke& invoke, Services& /*services*/) {
    auto args = framework::read_args<std::string, std::string>(invoke, {"destDir", "typeValue"});
    if (!args) co_return args_error(std::move(args.error()));
    auto& [dest_dir, type_value] = *args;
    // The strings are moved into the awaited call, so the body owns them across its suspension
    // points.
    co_return co_await commands::get_installed_version(std::move(dest_dir), std::move(type_value));
}

asio::awaitable<Result> remove_folder_type_command(Invoke& invoke, Services& /*services*/) {
    auto args = framework::read_args<std::string, std::string>(invoke, {"destDir", "typeValue"});
    if (!args) co_return args_error(std::move(args.error()));
    auto& [dest_dir, type_value] = *args;
    co_return co_await commands::remove_folder_type(std::move(dest_dir), std::move(type_value));
}

asio::awaitable<Result> update_in_gameopts_command(Invoke& invoke, Services& services) {
    auto args = framework::read_args<std::string, std::string, std::string, bool>(
        invoke, {"destDir", "key", "value", "overwrite"});
    if (!args) co_return args_error(std::move(args.error()));
    auto& [dest_dir, key, value, overwrite] = *args;
    // The body itself runs synchronously inside the coroutine; services.gameopts_locks is the
    // shared state it is given.
    co_return commands::update_in_gameopts(services.gameopts_locks, dest_dir, key, value, overwrite);
}

asio::awaitable<Result> launch_game_command(Invoke& invoke, Services& /*services*/) {
    auto args = framework::read_args<std::string, std::string>(invoke, {"destDir", "typeValue"});
    if (!args) co_return args_error(std::move(args.error()));
    auto& [dest_dir, type_value] = *args;
    co_return commands::launch_game(dest_dir, type_value);
}

asio::awaitable<Result> download_and_extract_command(Invoke& invoke, Services& services) {
    auto args = framework::read_args<std::string, std::string>(invoke, {"destDir", "typeValue"});
    if (!args) co_return args_error(std::move(args.error()));
    auto& [dest_dir, type_value] = *args;
    // Progress goes to the window labelled "main", not to the invoking window; when no such window
    // exists the optional stays empty and the download is called without an emitter.
    std::optional<commands::Emit> main_window;
    if (auto window = invoke.window().app().get_window("main")) main_window = make_emit(std::move(*window));
    co_return co_await commands::download_and_extract(services.http, services.download_gate,
                                                      std::move(main_window), std::move(dest_dir),
                                                      std::move(type_value));
}

asio::awaitable<Result> has_internet_access_command(Invoke& /*invoke*/, Services& services) {
    co_return co_await commands::has_internet_access(services.http);
}

// A command joins the set with one row here and an adapter above, once its body exists.
constexpr Command kCommands[] = {
    {"greet", &greet_command},
    {"get_env", &get_env_command},
    {"get_random_messages", &get_random_messages_command},
    {"watch_game_folder", &watch_game_folder_command},
    {"check_game_folder_status", &check_game_folder_status_command},
    {"get_latest_version", &get_latest_version_command},
    {"get_installed_version", &get_installed_version_command},
    {"remove_folder_type", &remove_folder_type_command},
    {"update_in_gameopts", &update_in_gameopts_command},
    {"launch_game", &launch_game_command},
    {"download_and_extract", &download_and_extract_command},
    {"has_internet_access", &has_internet_access_command},
};

}  // namespace

// Each emit forwards to the captured window; a send failure keeps only its message text, so
// callers see a plain string error.
commands::Emit make_emit(framework::Window window) {
    return [window = std::move(window)](std::string_view event,
                                        const Json& payload) -> std::expected<void, std::string> {
        auto sent = window.emit(event, payload);
        if (!sent) return std::unexpected(std::move(sent.error().message));
        return {};
    };
}

// The table is a constexpr namespace-scope array, so the span stays valid for the life of the
// program.
std::span<const Command> command_table() {
    return kCommands;
}

}  // namespace vantorlix
