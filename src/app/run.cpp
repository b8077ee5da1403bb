/*
 * Start-up in order: plugins and the invoke handler go on the builder, the context is built on its
 * own thread, the data folder is claimed, and the application is built from the context and its
 * loop run on this thread. A failure to build or run the application ends the process through
 * fatal; the end of the loop ends it with code 0.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/fatal.hpp"
#include "app/lib.hpp"
#include "app/single_instance.hpp"
#include "framework/gtk.hpp"
#include "platform/process/address_space.hpp"

namespace vantorlix {

void run(const StartHooks& hooks) {
    platform::process::share_allocator_arenas_under_limit();
    auto builder = framework::gtk_builder();
    register_plugins(builder);
    auto handler = make_invoke_handler(std::make_shared<Services>());
    builder.invoke_handler(hooks.wrap_invoke_handler ? hooks.wrap_invoke_handler(std::move(handler))
                                                     : std::move(handler));

    auto context = build_context(hooks);
    auto instance = claim_data_folder(context.config.identifier);
    // Copied now because the context is moved into the application below.
    const std::string first_window =
        context.config.windows.empty() ? "" : context.config.windows.front().label;
    if (hooks.before_build) hooks.before_build(context);

    auto app = std::move(builder).build(std::move(context));
    if (!app) fatal("error while running application: " + app.error().message);
    if (instance) present_on_request(*instance, app->handle(), first_window);
    if (auto ran = app->run(); !ran) fatal("error while running application: " + ran.error().message);
    // The loop has ended: the process ends with it, without waiting for running tasks or watcher threads.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace vantorlix
