/*
 * Holds a running application's shared state and routes traffic between pages and native code.
 * start() compiles the access grants, merges the framework's plugins with the application's,
 * registers one view per configured window, sets each plugin up and then asks the backend for the
 * windows. Page messages enter through on_page_message and are handed to a plugin or the invoke
 * handler. Their replies, like emitted events, are pushed under the mutex onto one queue. The
 * first push schedules one drain on the backend's loop, which sends each run of consecutive items
 * for one web view as one JSON array.
 */
#include "framework/core.hpp"

#include <algorithm>
#include <ranges>

#include "framework/plugins/app.hpp"
#include "framework/plugins/event.hpp"
#include "framework/plugins/path.hpp"
#include "framework/plugins/window.hpp"
#include "framework/protocol.hpp"

namespace framework::detail {

Core::Core(ApplicationContext context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler,
           std::unique_ptr<Backend> backend)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      runtime_(Runtime::default_threads()),
      backend_(std::move(backend)) {}

Core::~Core() {
    shutdown();
}

std::expected<void, Error> Core::start() {
    auto authority = acl::Authority::compile(context_.access);
    if (!authority) return std::unexpected(Error("the grants do not compile: " + authority.error().message));
    acl_ = std::move(*authority);

    // The framework's own plugins come first; an application plugin of the same name takes their place.
    std::unique_ptr<Plugin> core_plugins[] = {
        make_app_plugin(weak_from_this()), make_event_plugin(weak_from_this()),
        make_path_plugin(weak_from_this()), make_window_plugin(weak_from_this())};
    // Walking the built-in plugins in reverse and inserting each at the front leaves them in
    // listed order (app, event, path, window) ahead of the application's plugins; one the
    // application already provides by name is dropped.
    for (auto& own : std::ranges::reverse_view(core_plugins)) {
        const std::string_view own_name = own->name();
        bool replaced = false;
        for (const auto& plugin : plugins_)
            replaced = replaced || plugin->name() == own_name;
        if (!replaced) plugins_.insert(plugins_.begin(), std::move(own));
    }

    // Refuse a configuration with two windows of one label before anything is shown.
    {
        // Each label is checked against the views already registered, so a duplicate fails start
        // before any plugin is set up or any window created.
        std::lock_guard lock(mutex_);
        for (const auto& settings : context_.config.windows) {
            if (find_view_locked(settings.label) != nullptr) {
                return std::unexpected(
                    Error("a window with the label `" + settings.label + "` already exists"));
            }
            views_.emplace_back(settings.label);
        }
    }

    auto app = handle();
    for (const auto& plugin : plugins_) {
        auto found = context_.config.plugins.find(std::string(plugin->name()));
        // A plugin with no entry in the configuration's plugins object gets a null JSON value.
        const nlohmann::json settings = found != context_.config.plugins.end() ? *found : nlohmann::json();
        if (auto ready = plugin->setup(app, settings); !ready) {
            return std::unexpected(Error("plugin " + std::string(plugin->name()) +
                                         " failed to set up: " + ready.error().message));
        }
    }

    for (const auto& settings : context_.config.windows) {
        // Windows are created in configuration order; the first failure is returned and later
        // windows are not attempted.
        if (auto created = backend_->create_window(*this, settings, context_); !created) return created;
    }
    return {};
}

std::expected<void, Error> Core::run() {
    // on_exit runs for each plugin after the loop ends, whether it succeeded or failed; the loop's
    // result is returned unchanged.
    auto ran = backend_->run();
    for (const auto& plugin : plugins_)
        plugin->on_exit();
    return ran;
}

std::string Core::page_script(std::string_view label) const {
    std::string script = protocol::init_script(label);
    for (const auto& plugin : plugins_) {
        auto own = plugin->page_script();
        // A plugin with an empty script adds nothing, not even the newline separator.
        if (!own.empty()) script.append("\n").append(own);
    }
    return script;
}

void Core::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // After this, emit fails and late replies are dropped; items already queued are discarded.
        closed_ = true;
        queue_.clear();
    }
    runtime_.shutdown();
}

bool Core::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(views_, [&](const WebView& v) { return v.label == label; });
}

Core::WebView* Core::find_view_locked(std::string_view label) {
    auto found = std::ranges::find(views_, label, &WebView::label);
    return found == views_.end() ? nullptr : &*found;
}

void Core::on_page_message(std::string_view label, std::string_view origin, std::string_view body) {
    // A page of any other origin reaches nothing, not even the application's own commands, and learns
    // nothing: whatever such a page is, it did not come from the asset table.
    if (!protocol::is_app_origin(origin)) return;
    // Only the view's generation is read under the lock; parsing and routing run without it.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        const auto* view = find_view_locked(label);
        if (view == nullptr) return;
        generation = view->generation;
    }
    auto parsed = protocol::parse_message(body);
    // A message without a reply id is neither answered nor routed, even when its body fails to
    // parse.
    if (!parsed.reply) return;

    // The reply holds a weak pointer and the page generation. If the core is gone or closed, the
    // window removed, or the page reloaded since the message arrived, the answer is dropped. For
    // example, a message taken at generation 2 whose page reloads before it answers finds
    // generation 3 and is not pushed.
    Invoke::Reply reply = [weak = weak_from_this(), label = std::string(label), generation,
                           id = *parsed.reply](bool ok, const nlohmann::json& value) {
        auto core = weak.lock();
        if (!core) return;
        std::lock_guard lock(core->mutex_);
        const auto* view = core->find_view_locked(label);
        if (core->closed_ || view == nullptr || view->generation != generation) return;
        core->push_locked(label, protocol::reply_item(id, ok, value));
    };
    if (!parsed.message) {
        // A body that fails to parse is rejected with the parser's error as the reply value.
        reply(false, parsed.message.error());
        return;
    }
    route(Invoke(std::move(parsed.message->cmd), std::move(parsed.message->args),
                 Window(std::string(label), handle()), std::move(reply)),
          protocol::is_app_origin(origin));
}

void Core::route(Invoke invoke, bool local) {
    const std::string name = invoke.name();
    constexpr std::string_view kPluginPrefix = "plugin:";
    // Names of the form "plugin:<name>|<command>" pass the access-control check and go to the
    // plugin of that name; any other name goes to the application's invoke handler.
    if (name.starts_with(kPluginPrefix)) {
        // Decided before any plugin code runs; a web view carries its window's label.
        if (auto allowed = acl_.check(name, invoke.window().label(), invoke.window().label(), local);
            !allowed) {
            std::move(invoke).reject(allowed.error());
            return;
        }
        std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
        // For example "plugin:event|listen" gives plugin_name "event" and command "listen"; a name
        // without '|' finds no plugin and is rejected below.
        if (auto bar = rest.find('|'); bar != std::string_view::npos) {
            auto plugin_name = rest.substr(0, bar);
            auto command = rest.substr(bar + 1);
            auto plugin =
                std::ranges::find_if(plugins_, [&](const auto& p) { return p->name() == plugin_name; });
            // When handle returns true, route returns; an Invoke still pending then is answered by
            // its destructor when this parameter goes out of scope.
            if (plugin != plugins_.end() && (*plugin)->handle(command, invoke)) return;
        }
        // Reached for an unknown plugin or when handle returned false; pending() skips the reject
        // if the plugin already answered.
        if (invoke.pending()) std::move(invoke).reject("Command " + name + " not allowed");
        return;
    }
    if (handler_ && handler_(invoke)) return;
    if (invoke.pending()) std::move(invoke).reject("Command " + name + " not found");
}

void Core::on_page_reset(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto* view = find_view_locked(label)) {
        // Bumping the generation drops every reply still outstanding for the old page; its
        // listeners go too, while all_events stays set.
        ++view->generation;
        view->listeners.clear();
    }
}

std::expected<void, Error> Core::emit(std::string_view event, const nlohmann::json& payload) {
    // The payload is written once and reused for every item.
    auto written = protocol::write_payload(payload);
    if (!written) return std::unexpected(Error(std::move(written.error())));
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(Error("the application has shut down"));
    for (const auto& view : views_) {
        // A view marked all_events gets one item with id 0 in addition to one per matching
        // listener, so it can receive the same event more than once.
        if (view.all_events) push_locked(view.label, protocol::event_item(event, 0, *written));
        for (const auto& listener : view.listeners) {
            if (listener.event == event)
                push_locked(view.label, protocol::event_item(event, listener.id, *written));
        }
    }
    return {};
}

std::uint64_t Core::listen(std::string_view label, std::string event) {
    std::lock_guard lock(mutex_);
    // An id is consumed even when no view has the label, so ids stay unique; nothing is registered
    // then.
    auto id = next_listener_++;
    if (auto* view = find_view_locked(label)) view->listeners.push_back(Listener{id, std::move(event)});
    return id;
}

void Core::unlisten(std::string_view label, std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (auto* view = find_view_locked(label)) {
        std::erase_if(view->listeners, [&](const Listener& l) { return l.id == id && l.event == event; });
    }
}

void Core::listen_all(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto* view = find_view_locked(label)) view->all_events = true;
}

void Core::push_locked(std::string label, std::string text) {
    queue_.push_back(Item{std::move(label), std::move(text)});
    // Only one drain is queued at a time; items pushed before it runs join that same drain.
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    backend_->dispatch([weak = weak_from_this()] {
        if (auto core = weak.lock()) core->drain();
    });
}

void Core::drain() {
    std::vector<Item> items;
    {
        std::lock_guard lock(mutex_);
        // Emptying the queue and clearing drain_scheduled_ under one lock lets a push made during
        // delivery schedule the next drain.
        items.swap(queue_);
        drain_scheduled_ = false;
        if (closed_) return;
    }
    // Consecutive items of one web view make one batch; order across web views is kept as well.
    for (std::size_t first = 0; first < items.size();) {
        std::size_t end = first;
        // Starts at 2 for the brackets and adds each text plus one for a comma, so the reserve
        // never falls short: texts of 5 and 7 bytes reserve 16 for a 15-byte batch.
        std::size_t length = 2;
        while (end < items.size() && items[end].label == items[first].label)
            length += items[end++].text.size() + 1;
        std::string batch;
        batch.reserve(length);
        batch += '[';
        for (std::size_t i = first; i < end; ++i) {
            if (i != first) batch += ',';
            batch += items[i].text;
        }
        batch += ']';
        // Items for labels A, A, B, A make three deliveries: [a1,a2] to A, [b] to B, then [a3] to
        // A.
        backend_->deliver(items[first].label, std::move(batch));
        first = end;
    }
}

}  // namespace framework::detail
