/*
 * Runs the application's core without windows or a web engine. HeadlessBackend is a mutex-guarded
 * queue of tasks that run() executes one at a time, and deliver() parses each batch of page items
 * and hands it to the sink. HeadlessApp::start installs that backend in the builder, builds the
 * application and runs the loop on a jthread. post, invoke and reset_page queue work through
 * dispatch, so the core handles those page calls on the loop thread. The destructor asks the
 * backend to quit, then joins, so the loop has ended before the application is destroyed.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "framework/core.hpp"
#include "framework/headless.hpp"

namespace framework {

namespace {

class HeadlessBackend final : public detail::Backend {
  public:
    explicit HeadlessBackend(PageSink sink) : sink_(std::move(sink)) {}

    std::expected<void, Error> create_window(detail::Core& /*core*/, const WindowSettings& /*settings*/,
                                             const ApplicationContext& /*context*/) override {
        return {};
    }

    // Callable from any thread: the task is queued under the lock, and the loop is woken only
    // after the lock is released, so the woken thread does not block on it.
    void dispatch(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    void deliver(std::string_view label, std::string items) override {
        // items is the JSON array text built by the core's drain; with no sink the batch is
        // dropped.
        if (sink_) sink_(label, nlohmann::json::parse(items));
    }

    // There is no window to act on; the operation is taken as done.
    std::expected<void, Error> window_action(std::string_view /*label*/,
                                             const detail::WindowAction& /*action*/) override {
        return {};
    }

    std::expected<void, Error> run() override {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate guards against spurious wakeups; quit_ is checked first, so tasks
            // still queued when quit() is called never run.
            wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            if (quit_) return {};
            // One task per turn, as a main loop runs one source per iteration.
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is released while the task runs so that the task, or another thread, can
            // dispatch without deadlock; a task dispatched meanwhile runs in a later turn.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    void quit() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
    }

  private:
    PageSink sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

}  // namespace

struct HeadlessApp::State {
    App app;
    detail::Core* core;
    std::jthread loop;
};

std::expected<HeadlessApp, Error> HeadlessApp::start(Builder builder, ApplicationContext context,
                                                     PageSink sink, HeadlessOptions options) {
    // The factory copies the sink into each backend it makes; the sink is then called on the loop
    // thread.
    builder.backend([sink = std::move(sink)]() -> std::expected<std::unique_ptr<detail::Backend>, Error> {
        return std::make_unique<HeadlessBackend>(sink);
    });
    auto app = std::move(builder).build(std::move(context));
    if (!app) return std::unexpected(std::move(app.error()));
    auto* core = app->core_.get();
    if (options.observe_all_events) {
        for (const auto& window : core->context().config.windows)
            core->listen_all(window.label);
    }
    // The core pointer is taken before the App is moved into State; moving the App moves its
    // owning pointer, not the core it points to.
    auto state = std::make_unique<State>(State{std::move(*app), core, {}});
    try {
        state->loop = std::jthread([core] {
            if (auto ran = core->run(); !ran)
                std::fprintf(stderr, "headless loop failed: %s\n", ran.error().message.c_str());
        });
    } catch (const std::system_error& e) {
        // Failure to start the thread is reported as std::system_error; state, and with it the
        // built application, is then destroyed.
        return std::unexpected(Error("unable to start the headless loop: " + e.code().message()));
    }
    return HeadlessApp(std::move(state));
}

HeadlessApp::HeadlessApp(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeadlessApp::HeadlessApp(HeadlessApp&& other) noexcept = default;

HeadlessApp::~HeadlessApp() {
    // A moved-from HeadlessApp has no state and owns no loop.
    if (!state_) return;
    // Quit must come before join: run() waits until quit_ is set, so joining first would never
    // return.
    state_->core->backend().quit();
    state_->loop.join();
}

void HeadlessApp::post(std::string body, std::string origin, std::string label) {
    auto* core = state_->core;
    // Captures by value so the strings outlive this call; on_page_message runs later, on the loop
    // thread.
    core->backend().dispatch([core, body = std::move(body), origin = std::move(origin),
                              label = std::move(label)] { core->on_page_message(label, origin, body); });
}

void HeadlessApp::invoke(std::string_view cmd, const nlohmann::json& args, std::uint64_t reply,
                         std::string label) {
    // For example invoke("greet", {{"name", "x"}}, 7) posts that command from the framework's own
    // origin; its answer reaches the sink in a batch as the reply to id 7.
    nlohmann::json message{{"cmd", cmd}, {"args", args}, {"reply", reply}};
    post(message.dump(), std::string(protocol::kOrigin), std::move(label));
}

void HeadlessApp::reset_page(std::string label) {
    auto* core = state_->core;
    core->backend().dispatch([core, label = std::move(label)] { core->on_page_reset(label); });
}

AppHandle HeadlessApp::handle() const {
    return state_->app.handle();
}

}  // namespace framework
