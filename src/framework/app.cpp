/*
 * Builder gathers plugins, the invoke handler and a backend factory, and build() hands them to a
 * shared detail::Core that the App owns. AppHandle and Window reach that core only through a weak
 * reference, so each call first locks it and does nothing, or reports shutdown, once the App is
 * gone. Window operations are posted to the backend's loop thread rather than run on the caller's
 * thread.
 */
#include "framework/app.hpp"

#include <algorithm>
#include <system_error>

#include "framework/core.hpp"

namespace framework {

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    // Replacing in place keeps the first registration's position: with a, b, c registered, a new b
    // goes second, not last.
    auto same = std::ranges::find_if(plugins_, [&](const auto& p) { return p->name() == plugin->name(); });
    if (same != plugins_.end()) {
        *same = std::move(plugin);
    } else {
        plugins_.push_back(std::move(plugin));
    }
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::backend(detail::BackendFactory factory) {
    backend_ = std::move(factory);
    return *this;
}

std::expected<App, Error> Builder::build(ApplicationContext context) && {
    if (!backend_) return std::unexpected(Error("the application has no backend"));
    // The backend is made before the core, so a factory failure returns before the core is
    // constructed.
    auto backend = backend_();
    if (!backend) return std::unexpected(std::move(backend.error()));
    std::shared_ptr<detail::Core> core;
    try {
        core = std::make_shared<detail::Core>(std::move(context), std::move(plugins_), std::move(handler_),
                                              std::move(*backend));
    } catch (const std::system_error& e) {
        // Its runtime could not make a single worker.
        return std::unexpected(Error("unable to start the async runtime: " + e.code().message()));
    }
    // The App exists before start(), so when start fails, its destructor still shuts the core down
    // as the error is returned.
    App app(core);
    if (auto started = core->start(); !started) return std::unexpected(std::move(started.error()));
    return app;
}

App::~App() {
    if (core_) core_->shutdown();
}

std::expected<void, Error> App::run() {
    return core_->run();
}

AppHandle App::handle() const {
    return core_->handle();
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    auto core = core_.lock();
    if (!core || !core->has_window(label)) return std::nullopt;
    return Window(std::string(label), *this);
}

std::expected<void, Error> AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
    auto core = core_.lock();
    if (!core) return std::unexpected(Error("the application has shut down"));
    return core->emit(event, payload);
}

bool AppHandle::spawn(asio::awaitable<void> task) const {
    auto core = core_.lock();
    if (!core) return false;
    core->runtime().spawn(std::move(task));
    return true;
}

void Window::present(std::string activation, std::function<void(std::expected<void, Error>)> done) const {
    auto core = app_.core_.lock();
    if (!core) return;
    core->backend().dispatch(
        [weak = app_.core_, label = label_, activation = std::move(activation), done = std::move(done)] {
            // The core may shut down between posting and running; then the task returns and done
            // is never called.
            auto alive = weak.lock();
            if (!alive) return;
            auto presented = alive->backend().window_action(
                label, detail::WindowAction{.kind = detail::WindowAction::Kind::Present, .text = activation});
            if (done) done(std::move(presented));
        });
}

std::string AppHandle::identifier() const {
    auto core = core_.lock();
    return core ? core->context().config.identifier : std::string();
}

nlohmann::json AppHandle::scope(std::string_view plugin) const {
    auto core = core_.lock();
    // A shut-down application and an unknown plugin both answer JSON null, since a default
    // nlohmann::json is null.
    if (!core) return nullptr;
    auto found = core->context().access.scopes.find(plugin);
    return found != core->context().access.scopes.end() ? *found : nlohmann::json();
}

}  // namespace framework
