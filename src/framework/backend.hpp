#pragma once
// The hooks a windowing backend gives the framework's core. Only the framework's own wiring sees this; the
// core calls these and the backend calls back into detail::Core.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/context.hpp"
#include "framework/error.hpp"

namespace framework::detail {

class Core;

// One operation on a window, as the core "window" plugin asks for it.
struct WindowAction {
    enum class Kind {
        Minimize,
        Unminimize,
        Maximize,
        Unmaximize,
        ToggleMaximize,
        Close,
        Show,
        Hide,
        SetFocus,
        Center,
        StartDragging,   // the native move, from the pointer's current position
        Present,         // text: the desktop's activation token, may be empty
        SetTitle,        // text
        SetSize,         // width, height (logical pixels)
        SetPosition,     // x, y (logical pixels)
        SetResizable,    // flag
        SetDecorations,  // flag
        SetAlwaysOnTop,  // flag
    };
    Kind kind;
    std::string text;
    double x = 0;
    double y = 0;
    bool flag = false;
};

class Backend {
  public:
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    virtual ~Backend() = default;

    // Creates one window with its web view and starts loading its page. Called on the loop thread while the
    // application is built; `core` outlives the backend.
    virtual std::expected<void, Error> create_window(Core& core, const WindowSettings& settings,
                                                     const ApplicationContext& context) = 0;

    // Runs `task` on the loop thread in a later turn of the loop. Safe from any thread, including the loop's.
    virtual void dispatch(std::function<void()> task) = 0;

    // Hands one batch of protocol items (a JSON array, already written) to the page of window `label`. Loop
    // thread only.
    virtual void deliver(std::string_view label, std::string items) = 0;

    // Applies one operation to the window `label`. Loop thread only.
    virtual std::expected<void, Error> window_action(std::string_view label, const WindowAction& action) = 0;

    // Runs the loop on the calling thread until quit() or until the last window is closed.
    virtual std::expected<void, Error> run() = 0;

    // Ends run(). Safe from any thread.
    virtual void quit() = 0;
};

using BackendFactory = std::function<std::expected<std::unique_ptr<Backend>, Error>()>;

}  // namespace framework::detail
