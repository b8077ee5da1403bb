#pragma once
// Assembling and running an application: a Builder collects plugins and the invoke handler, build() sets the
// plugins up and creates the windows of the context, App::run() gives the calling thread to the loop.
//
// Builder and App belong to the thread that builds and runs them (the main thread with the GTK backend). The
// handles an App gives out (AppHandle, Window) are safe from any thread.

#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "framework/backend.hpp"
#include "framework/context.hpp"
#include "framework/error.hpp"
#include "framework/handle.hpp"
#include "framework/invoke.hpp"
#include "framework/plugin.hpp"

namespace framework {

// Takes an invoke of an application command (any name not starting with "plugin:") on the loop thread. True:
// taken (answered, or moved into a task that will answer). False: not a command of the application; the
// framework answers "Command {name} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

class App;

class Builder {
  public:
    Builder();

    // Plugins are kept one per name, in registration order; a plugin whose name is already present replaces
    // the earlier one in its place.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // Replaces the default handler, which takes nothing.
    Builder& invoke_handler(InvokeHandler handler);

    // Sets the plugins up, in registration order, then creates the windows the context lists.
    std::expected<App, Error> build(ApplicationContext context) &&;

    // The framework's own wiring picks the backend: gtk_builder() (framework/gtk.hpp) for real windows,
    // HeadlessApp for tests and tools. A builder without one fails to build.
    Builder& backend(detail::BackendFactory factory);

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler handler_;
    detail::BackendFactory backend_;
};

class App {
  public:
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Stops the async runtime (suspended tasks are abandoned) and closes the windows.
    ~App();

    // Runs the loop on the calling thread until the last window closes.
    std::expected<void, Error> run();
    [[nodiscard]] AppHandle handle() const;

  private:
    friend class Builder;
    friend class HeadlessApp;
    explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

}  // namespace framework
