// What the core may do with the shell's windows, by label; the GTK shell implements it (managed state).
#pragma once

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

    // The page-side window operations ("plugin:window|{op}") and the file chooser of the calling window;
    // they answer through `reply`, on the main thread.
    virtual void window_op(std::string_view label, std::string_view op, nlohmann::json const& args,
                           ReplyHandle reply) = 0;
    virtual void dialog_open(std::string_view label, nlohmann::json const& args, ReplyHandle reply) = 0;
};

}  // namespace orvo::core
