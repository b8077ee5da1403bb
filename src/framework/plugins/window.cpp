/*
 * Turns "window" plugin commands into one WindowAction for the backend. handle looks the command
 * up in kCommands, whose row gives the action kind and the Shape of its arguments. It checks that
 * the label names a window the Core has, then read_action reads the fields that Shape calls for,
 * and the action goes to the backend's window_action. Every failure after the lookup rejects the
 * invoke with a message, and success resolves it with null.
 */
#include "framework/plugins/window.hpp"

#include <array>
#include <utility>

#include "framework/core.hpp"

namespace framework::detail {

namespace {

using K = WindowAction::Kind;

// Which arguments a command carries besides its label: none, a title string, two numbers
// (width/height or x/y), or a boolean "value".
enum class Shape { Plain, Text, Size, Position, Flag };

struct CommandRow {
    std::string_view name;
    K kind;
    Shape shape;
};

// Searched by name in order; every name appears once, so the first match is the only one.
constexpr std::array kCommands = {
    CommandRow{"minimize", K::Minimize, Shape::Plain},
    CommandRow{"unminimize", K::Unminimize, Shape::Plain},
    CommandRow{"maximize", K::Maximize, Shape::Plain},
    CommandRow{"unmaximize", K::Unmaximize, Shape::Plain},
    CommandRow{"toggle_maximize", K::ToggleMaximize, Shape::Plain},
    CommandRow{"close", K::Close, Shape::Plain},
    CommandRow{"show", K::Show, Shape::Plain},
    CommandRow{"hide", K::Hide, Shape::Plain},
    CommandRow{"set_focus", K::SetFocus, Shape::Plain},
    CommandRow{"center", K::Center, Shape::Plain},
    CommandRow{"start_dragging", K::StartDragging, Shape::Plain},
    CommandRow{"set_title", K::SetTitle, Shape::Text},
    CommandRow{"set_size", K::SetSize, Shape::Size},
    CommandRow{"set_position", K::SetPosition, Shape::Position},
    CommandRow{"set_resizable", K::SetResizable, Shape::Flag},
    CommandRow{"set_decorations", K::SetDecorations, Shape::Flag},
    CommandRow{"set_always_on_top", K::SetAlwaysOnTop, Shape::Flag},
};

// Integers and floats are both accepted and come back as double. Byte arguments, a non-object, a
// missing key or a non-number all give the same error, naming the key and the command.
std::expected<double, std::string> read_number(const Invoke& invoke, std::string_view key) {
    const auto* args = std::get_if<nlohmann::json>(&invoke.args());
    if (args != nullptr && args->is_object()) {
        auto found = args->find(key);
        if (found != args->end() && found->is_number()) return found->get<double>();
    }
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + invoke.name() +
                           "`: expected a number");
}

std::expected<WindowAction, std::string> read_action(const CommandRow& row, const Invoke& invoke) {
    WindowAction action{.kind = row.kind, .text = {}};
    switch (row.shape) {
        case Shape::Plain:
            break;
        case Shape::Text: {
            auto title = read_string(invoke, "title");
            if (!title) return std::unexpected(title.error());
            action.text = std::move(*title);
            break;
        }
        case Shape::Size:
        case Shape::Position: {
            // Size and Position differ only in the keys read and the positivity check: set_size
            // {width: 0, height: 600} is refused, while set_position {x: -20, y: 0} is allowed.
            const bool size = row.shape == Shape::Size;
            auto first = read_number(invoke, size ? "width" : "x");
            if (!first) return std::unexpected(first.error());
            auto second = read_number(invoke, size ? "height" : "y");
            if (!second) return std::unexpected(second.error());
            if (size && (*first <= 0 || *second <= 0)) {
                return std::unexpected("invalid args for command `" + invoke.name() +
                                       "`: a size is positive");
            }
            action.x = *first;
            action.y = *second;
            break;
        }
        case Shape::Flag: {
            auto flag = read_bool(invoke, "value");
            if (!flag) return std::unexpected(flag.error());
            action.flag = *flag;
            break;
        }
    }
    return action;
}

class WindowPlugin final : public Plugin {
  public:
    explicit WindowPlugin(std::weak_ptr<Core> core) : core_(std::move(core)) {}

    [[nodiscard]] std::string_view name() const override { return "window"; }

    bool handle(std::string_view command, Invoke& invoke) override {
        // An unknown command returns false and leaves the invoke unanswered by this plugin; so
        // does a Core that has been destroyed, once the weak pointer no longer locks.
        const auto* row = std::ranges::find(kCommands, command, &CommandRow::name);
        if (row == kCommands.end()) return false;
        auto core = core_.lock();
        if (!core) return false;
        auto label = read_string(invoke, "label");
        if (!label) {
            std::move(invoke).reject(label.error());
            return true;
        }
        // The label is checked before the command's own arguments, so a missing window is reported
        // even when those arguments are also wrong.
        if (!core->has_window(*label)) {
            std::move(invoke).reject("window not found: " + *label);
            return true;
        }
        auto action = read_action(*row, invoke);
        if (!action) {
            std::move(invoke).reject(action.error());
            return true;
        }
        // A backend failure reaches the page as its message; only a successful action resolves the
        // invoke.
        if (auto done = core->backend().window_action(*label, *action); !done) {
            std::move(invoke).reject(done.error().message);
            return true;
        }
        std::move(invoke).resolve(nullptr);
        return true;
    }

  private:
    std::weak_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin(std::weak_ptr<Core> core) {
    return std::make_unique<WindowPlugin>(std::move(core));
}

}  // namespace framework::detail
