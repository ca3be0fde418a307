// What the core may do with the shell's windows, by label; the GTK shell implements it (managed state).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/dispatcher.h"
#include "common/result.h"

namespace orvo::core {

struct WindowFlags {
    bool visible = false;
    bool focused = false;
    bool minimized = false;  // false also when the state cannot be read
};

// What a window reports of itself beyond what the page sees: a move (physical position of its frame) and
// a request of its close button.
struct WindowEvent {
    enum class Kind { Moved, CloseRequested };
    Kind kind = Kind::Moved;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// A question with two buttons, shown without waiting for its answer.
struct ConfirmDialog {
    std::string title;
    std::string message;
    std::string confirm;
    std::string cancel;
};

class Windows {
public:
    virtual ~Windows() = default;
    virtual bool exists(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> set_focus(std::string_view label) = 0;
    // Creates `quick` or `hud` with its page address ("index.html?view=quick"); an existing one is kept.
    virtual Result<void> create(std::string_view label, std::string_view address) = 0;
    // Whether the window is shown, has the focus and is minimised; fails when it does not exist or its
    // state cannot be read. Callable from any thread.
    virtual Result<WindowFlags> flags(std::string_view label) = 0;

    // Frame position and inner size in physical pixels, and the keep-above state; main thread only.
    virtual Result<void> set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
    virtual Result<void> set_size(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
    virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
    // Replaces the handler of the window's moves and close requests (every window but `main`, whose close
    // goes to the tray's decision). A window with a handler no longer hides itself on a close request.
    virtual void on_window_event(std::string_view label, std::function<void(WindowEvent const&)> handler) = 0;
    // Shows the question and answers true for its confirm button, false for the other or a closed dialog;
    // false at once when no dialog can be shown here.
    virtual bool confirm(ConfirmDialog const& dialog, std::function<void(bool confirmed)> answer) = 0;

    // The page-side window operations ("plugin:window|{op}") and the file chooser of the calling window;
    // they answer through `reply`, on the main thread.
    virtual void window_op(std::string_view label, std::string_view op, nlohmann::json const& args,
                           ReplyHandle reply) = 0;
    virtual void dialog_open(std::string_view label, nlohmann::json const& args, ReplyHandle reply) = 0;
};

}  // namespace orvo::core
