/*
 * Serves the "event" plugin. listen and unlisten act on behalf of the calling web view, named by
 * its window label, while emit passes the event to the core. Arguments are checked before the core
 * is locked, so a malformed call is rejected even after the core is gone. A valid call made once
 * the core has been destroyed makes handle() return false.
 */
#include "framework/plugins/event.hpp"

#include "framework/core.hpp"

namespace framework::detail {

namespace {

class EventPlugin final : public Plugin {
  public:
    explicit EventPlugin(std::weak_ptr<Core> core) : core_(std::move(core)) {}

    [[nodiscard]] std::string_view name() const override { return "event"; }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "listen") {
            // Both keys must be present and well typed; the first bad key, in the order listed,
            // becomes the rejection.
            auto args = read_args<std::string, std::uint64_t>(invoke, {"event", "handler"});
            if (!args) {
                std::move(invoke).reject(args.error());
                return true;
            }
            auto core = core_.lock();
            if (!core) return false;
            // The listener is registered under the caller's window label, and its id is answered
            // to the page.
            auto id = core->listen(invoke.window().label(), std::move(std::get<0>(*args)));
            std::move(invoke).resolve(id);
            return true;
        }
        if (command == "unlisten") {
            auto args = read_args<std::string, std::uint64_t>(invoke, {"event", "eventId"});
            if (!args) {
                std::move(invoke).reject(args.error());
                return true;
            }
            auto core = core_.lock();
            if (!core) return false;
            // The listener is dropped for this window's label, event name and id; the page gets
            // null.
            core->unlisten(invoke.window().label(), std::get<0>(*args), std::get<1>(*args));
            std::move(invoke).resolve(nullptr);
            return true;
        }
        if (command == "emit") {
            auto event = read_string(invoke, "event");
            if (!event) {
                std::move(invoke).reject(event.error());
                return true;
            }
            const auto& args = std::get<nlohmann::json>(invoke.args());
            // A missing payload is sent as a JSON null.
            auto payload = args.find("payload");
            auto core = core_.lock();
            if (!core) return false;
            auto sent = core->emit(*event, payload != args.end() ? *payload : nlohmann::json());
            // The core's failure message becomes the rejection text.
            if (!sent) {
                std::move(invoke).reject(sent.error().message);
            } else {
                std::move(invoke).resolve(nullptr);
            }
            return true;
        }
        return false;
    }

  private:
    std::weak_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin(std::weak_ptr<Core> core) {
    return std::make_unique<EventPlugin>(std::move(core));
}

}  // namespace framework::detail
