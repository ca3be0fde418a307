#include "lib/shell/invoke.h"

#include <nlohmann/json.hpp>

#include "common/wipe.h"
#include "core/app.h"
#include "lib/shell/autostart.h"
#include "lib/shell/listeners.h"
#include "core/windows.h"
#include "platform/clipboard.h"
#include "platform/opener.h"

namespace orvo::lib::shell {
namespace {

using nlohmann::json;

std::optional<std::string> string_arg(json const& args, char const* key) {
    if (auto it = args.find(key); it != args.end() && it->is_string())
        return it->get<std::string>();
    return std::nullopt;
}

std::string missing(std::string const& key, char const* arg) {
    return fmt::format("invalid args `{}` for command `{}`: missing or not a string", arg, key);
}

// The record may carry a secret its command did not take out; it is wiped when its last holder lets it go.
std::shared_ptr<json> wiped_on_release(json args) {
    return std::shared_ptr<json>(new json(std::move(args)), [](json* record) {
        wipe_json(*record);
        delete record;
    });
}

}  // namespace

Invoker::Invoker(App& app, core::Dispatcher& dispatcher, Acl const& acl, core::Windows& windows, Listeners& listeners)
    : app_(app), dispatcher_(dispatcher), acl_(acl), windows_(windows), listeners_(listeners) {}

void Invoker::invoke(Caller const& caller, std::string const& cmd, json args, core::ReplyHandle reply) {
    if (!args.is_object()) {
        wipe_json(args);
        args = json::object();
    }
    auto record = wiped_on_release(std::move(args));
    bool plugin = cmd.starts_with("plugin:");
    // Only the program's own pages reach anything; a foreign page's command matches no grant.
    if (!plugin && caller.origin != Origin::Local) {
        reply.reject(json(Acl::refusal_text(cmd)));
        return;
    }
    if (plugin) {
        auto granted = acl_.check(cmd, caller.window, caller.webview, caller.origin);
        if (!granted) {
            reply.reject(json(granted.error().text()));
            return;
        }
        builtin(caller, cmd, *record, std::move(reply));
        return;
    }
    core::Invocation invocation{cmd, std::move(record), caller.window, std::move(reply)};
    if (!dispatcher_.invoke_handler(std::move(invocation)))
        invocation.reply.reject(json(core::Dispatcher::not_found_text(cmd)));
}

void Invoker::builtin(Caller const& caller, std::string const& key, json const& args, core::ReplyHandle reply) {
    auto op = std::string_view(key).substr(key.find('|') + 1);
    auto module = std::string_view(key).substr(7, key.find('|') - 7);
    if (module == "window") {
        windows_.window_op(caller.window, op, args, std::move(reply));
    } else if (key == "plugin:dialog|open") {
        windows_.dialog_open(caller.window, args, std::move(reply));
    } else if (key == "plugin:event|listen") {
        auto event = string_arg(args, "event");
        if (!event)
            return reply.reject(json(missing(key, "event")));
        reply.resolve(json(listeners_.listen(caller.window, *event)));
    } else if (key == "plugin:event|unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_unsigned())
            return reply.reject(json(fmt::format("invalid args `eventId` for command `{}`: expected a number", key)));
        listeners_.unlisten(caller.window, id->get<std::uint64_t>());
        reply.resolve(nullptr);
    } else if (key == "plugin:opener|open_url") {
        auto url = string_arg(args, "url");
        if (!url)
            return reply.reject(json(missing(key, "url")));
        if (auto allowed = acl_.check_open_url(*url); !allowed)
            return reply.reject(json(allowed.error().text()));
        auto opener = app_.state().try_get<platform::Opener>();
        if (!opener)
            return reply.reject(json("no opener is available"));
        if (auto opened = opener->open_uri(*url); !opened)
            return reply.reject(json(opened.error().text()));
        reply.resolve(nullptr);
    } else if (module == "clipboard-manager") {
        auto clipboard = app_.state().try_get<platform::Clipboard>();
        if (!clipboard)
            return reply.reject(json("the clipboard is not available"));
        if (op == "read_text") {
            auto text = clipboard->read_text();
            if (!text)
                return reply.reject(json(text.error().text()));
            reply.resolve(*text ? json(**text) : json(nullptr));
        } else {
            auto text = string_arg(args, "text");
            if (!text)
                return reply.reject(json(missing(key, "text")));
            if (auto written = clipboard->write_text(*text); !written)
                return reply.reject(json(written.error().text()));
            reply.resolve(nullptr);
        }
    } else if (module == "autostart") {
        auto autostart = Autostart::from_environment();
        if (op == "is_enabled")
            return reply.resolve(json(autostart.is_enabled()));
        auto done = op == "enable" ? autostart.enable() : autostart.disable();
        if (!done)
            return reply.reject(json(done.error().text()));
        reply.resolve(nullptr);
    } else {
        reply.reject(json(fmt::format("{} is not available in this shell", key)));
    }
}

}  // namespace orvo::lib::shell
