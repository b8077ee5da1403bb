#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "app/allocation_failure.hpp"
#include "app/app_context.hpp"
#include "app/fatal.hpp"
#include "app/lib.hpp"
#include "platform/fs/error_text.hpp"

namespace vantorlix {

namespace {

constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;  // 0x800000

struct ContextThread {
    const StartHooks* hooks;
    std::optional<framework::ApplicationContext> context;
};

void* context_thread_main(void* data) {
    pthread_setname_np(pthread_self(), "app-context");
    auto* outcome = static_cast<ContextThread*>(data);
    auto built = [outcome] {
        // Running out of memory here is not a failure of the context: the process ends at the request.
        const AllocationFailureEndsProcess at_the_request;
        return context_thread_body(*outcome->hooks);
    }();
    if (!built) {
        // One line, then the process ends from this thread, before any window exists.
        fatal("the generated application context failed during its creation: " + built.error());
    }
    outcome->context = std::move(*built);
    return nullptr;
}

// Runs context_thread_body on a thread of its own with exactly `stack_size` bytes of stack and joins it.
framework::ApplicationContext create_context(std::size_t stack_size, const StartHooks& hooks) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } guard{&attr};
    int failed = pthread_attr_setstacksize(&attr, stack_size);
    ContextThread outcome{.hooks = &hooks, .context = std::nullopt};
    pthread_t thread{};
    if (failed == 0) failed = pthread_create(&thread, &attr, &context_thread_main, &outcome);
    if (failed != 0) fatal("unable to create thread with 8MiB stack: " + platform::os_error_text(failed));
    pthread_join(thread, nullptr);
    // The thread either filled the context or ended the process.
    return std::move(*outcome.context);  // NOLINT(bugprone-unchecked-optional-access)
}

}  // namespace

framework::ApplicationContext build_context(const StartHooks& hooks) {
    return create_context(hooks.context_stack_size.value_or(kContextStackSize), hooks);
}

std::expected<framework::ApplicationContext, std::string> context_thread_body(const StartHooks& hooks) {
    try {
        if (hooks.before_context) {
            if (auto ready = hooks.before_context(); !ready) return std::unexpected(std::move(ready.error()));
        }
        return generate_context();
    } catch (const std::bad_alloc&) {
        // Only a bad_alloc that no allocation function threw reaches here (an array length beyond reach, a
        // library's own), or one in a program without the launcher's allocation functions (the tools). It
        // ends the process all the same, without the start-up code; its size is not known.
        std::fputs("memory allocation failed while the application context was built\n", stderr);
        std::abort();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace vantorlix
