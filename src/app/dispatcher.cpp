#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <variant>

#include "app/lib.hpp"

namespace vantorlix {

namespace {

using commands::Json;
using commands::Result;
using framework::Invoke;

void answer(Invoke& invoke, Result result) {
    if (result) {
        std::move(invoke).resolve(std::move(*result));
    } else {
        std::move(invoke).reject(std::move(result.error()));
    }
}

// The answer of a command whose body threw: the system refused memory (or a thread) somewhere inside it.
// The invoke is answered all the same, and the other commands go on.
Result escaped(const Invoke& invoke, const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Json(invoke.name() + " failed: out of memory"));
    } catch (const std::system_error& e) {
        return std::unexpected(Json(invoke.name() + " failed: " + e.code().message()));
    } catch (const std::exception& e) {
        return std::unexpected(Json(invoke.name() + " failed: " + e.what()));
    }
}

asio::awaitable<void> run_async(Invoke invoke, AsyncAdapter adapter, std::shared_ptr<Services> services) {
    Result result;
    try {
        result = co_await adapter(invoke, *services);
    } catch (const std::exception&) {
        result = escaped(invoke, std::current_exception());
    }
    answer(invoke, std::move(result));
}

}  // namespace

bool dispatch(std::span<const Command> table, const std::shared_ptr<Services>& services, Invoke& invoke) {
    // Exact, case-sensitive, untrimmed: string_view equality compares the lengths, then the bytes.
    const Command* command = nullptr;
    for (const auto& row : table) {
        if (row.name == invoke.name()) {
            command = &row;
            break;
        }
    }
    if (command == nullptr) return false;

    if (const auto* sync = std::get_if<SyncAdapter>(&command->adapter)) {
        Result result;
        try {
            result = (*sync)(invoke, *services);
        } catch (const std::exception&) {
            result = escaped(invoke, std::current_exception());
        }
        answer(invoke, std::move(result));
        return true;
    }
    // The task owns the invoke from here; its arguments are read inside the task. The handle is copied first
    // because the invoke it lives in is moved into the task.
    auto app = invoke.window().app();
    app.spawn(run_async(std::move(invoke), std::get<AsyncAdapter>(command->adapter), services));
    return true;
}

bool invoke_handler(const std::shared_ptr<Services>& services, Invoke& invoke) {
    return dispatch(command_table(), services, invoke);
}

framework::InvokeHandler make_invoke_handler(std::shared_ptr<Services> services) {
    return [services = std::move(services)](Invoke& invoke) { return invoke_handler(services, invoke); };
}

}  // namespace vantorlix
