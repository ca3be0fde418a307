// The invoke channel's routing: a page's call is either a built-in shell operation ("plugin:…|…"),
// checked against the permission table, or one of the program's commands, handed to the dispatcher.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/dispatcher.h"
#include "lib/shell/acl.h"

namespace orvo {
class App;
}

namespace orvo::core {
class Windows;
}

namespace orvo::lib::shell {

class Listeners;

struct Caller {
    std::string window;   // label of the calling window
    std::string webview;  // label of the calling web view (the window's own)
    Origin origin = Origin::Local;
};

class Invoker {
public:
    Invoker(App& app, core::Dispatcher& dispatcher, Acl const& acl, core::Windows& windows, Listeners& listeners);

    // Answers through `reply` exactly once, now or later (async commands answer on the runtime).
    void invoke(Caller const& caller, std::string const& cmd, nlohmann::json args, core::ReplyHandle reply);

private:
    void builtin(Caller const& caller, std::string const& key, nlohmann::json const& args, core::ReplyHandle reply);
    App& app_;
    core::Dispatcher& dispatcher_;
    Acl const& acl_;
    core::Windows& windows_;
    Listeners& listeners_;
};

}  // namespace orvo::lib::shell
