#include "mcp/tools/dispatcher.h"

#include <variant>

#include <fmt/core.h>

#include "approvals/devices.h"
#include "approvals/grants.h"
#include "approvals/permissions.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/blocking.h"
#include "mcp/tools/automation_tools.h"
#include "mcp/tools/catalogue.h"
#include "mcp/tools/context_tools.h"
#include "mcp/tools/desktop_tools.h"
#include "mcp/tools/opening_tools.h"
#include "mcp/tools/project_tools.h"
#include "settings/settings.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;
using Handler = ToolAnswer (*)(App&, json const&);

// Tools whose subsystem is not part of this build answer plainly instead of pretending to act.
ToolAnswer not_available(std::string_view name) {
    return refuse(fmt::format("\u201C{}\u201D isn't available in this version of Orvo yet.", name));
}

ToolAnswer list_devices(App& app, json const&) {
    auto devices = json::array();
    if (auto state = approvals::remote_state(app))
        for (auto const& d : (*state)->snapshot())
            devices.push_back({{"id", d.id}, {"name", d.name}, {"online", d.online}, {"monitors", d.monitors.size()},
                               {"os", d.os ? json(*d.os) : json(nullptr)}});
    return json_text_result({
        {"thisPc", {{"id", nullptr}, {"name", "This PC"}, {"note", "The default \u2014 omit `device` to act here."}}},
        {"devices", std::move(devices)},
        {"note",
         "Pass a device's name or id as `device` to any computer tool to control it. Each device has its own "
         "screen/control switches on that PC."},
    });
}

struct Route {
    std::string_view name;
    Handler handler;  // null: the tool's subsystem is not built yet
};

// The desktop-operation tools, email_recent and automation_run are awaited on their own; these are the others.

constexpr Route routes[] = {
    {"get_context", get_context},
    {"projects_list", projects_list},
    {"project_get", project_get},
    {"project_add_task", project_add_task},
    {"project_complete_task", project_complete_task},
    {"project_add_note", project_add_note},
    {"project_remember", project_remember},
    {"project_create", project_create},
    {"project_update", project_update},
    {"project_links", project_links},
    {"project_quick_actions", project_quick_actions},
    {"project_edit_task", project_edit_task},
    {"project_edit_memory", project_edit_memory},
    {"project_delete", project_delete},
    {"automations_list", automations_list},
    {"automation_create", automation_create},
    {"automation_set_enabled", automation_set_enabled},
    {"automation_update", automation_update},
    {"automation_delete", automation_delete},
    {"vault_list", vault_list},
    {"vault_get_secret", vault_get_secret},
    {"open_url", open_url},
    {"open_app", open_app},
    {"list_apps", list_apps},
    {"open_path", open_path},
    {"play_youtube", play_youtube},
    {"notify", notify},
    {"list_devices", list_devices},
};

ToolResult from_answer(ToolAnswer answer) {
    if (!answer)
        return text_content(std::move(answer).release_error().text);
    return std::move(answer).release_value();
}

}  // namespace

namespace {

// The settings of the call running on this thread; handlers run whole on the thread that called them.
thread_local std::shared_ptr<Settings const> const* running_call_settings = nullptr;

class CallSettings {
public:
    explicit CallSettings(std::shared_ptr<Settings const> settings)
        : settings_(std::move(settings)), outer_(running_call_settings) {
        running_call_settings = &settings_;
    }
    ~CallSettings() { running_call_settings = outer_; }
    CallSettings(CallSettings const&) = delete;
    CallSettings& operator=(CallSettings const&) = delete;

private:
    std::shared_ptr<Settings const> settings_;
    std::shared_ptr<Settings const> const* outer_;
};

}  // namespace

std::shared_ptr<Settings const> call_settings(App& app) {
    return running_call_settings ? *running_call_settings : settings::current(app);
}

std::optional<std::string> check_permission(App& app, std::string_view name) {
    auto settings = call_settings(app);
    auto needed = approvals::required_permission(settings->permissions, name);
    if (!needed || needed->enabled)
        return std::nullopt;
    return approvals::permission_off_text(needed->label);
}

namespace {

// The target PC and the owner's switch: the target, or the refusal that ends the call.
std::variant<Target, ToolResult> admit(App& app, std::string_view name, json const& arguments) {
    Target target;
    if (arguments.is_object())
        if (auto device = arguments.find("device"); device != arguments.end() && device->is_string()) {
            auto text = unicode::trim(device->get_ref<std::string const&>());
            // This PC needs nothing of remote control, even while it is unavailable.
            if (!approvals::names_this_pc(text)) {
                auto state = approvals::remote_state(app);
                if (!state)
                    return text_content(state.error().text());
                auto devices = (*state)->snapshot();
                auto resolved = approvals::resolve_device(devices, text);
                if (!resolved)
                    return text_content(resolved.error().text());
                target = std::move(resolved).release_value();
            }
        }

    // A paired PC applies its own screen and control switches to the operations it runs.
    if (!(target && approvals::is_system_op_tool(name)))
        if (auto refusal = check_permission(app, name))
            return text_content(std::move(*refusal));
    return target;
}

// The stand-in registered for the tool, if any; `stand_ins` keeps it alive.
ToolHandler const* stand_in(std::shared_ptr<StandInTools> const& stand_ins, std::string_view name) {
    if (stand_ins)
        if (auto found = stand_ins->handlers.find(name); found != stand_ins->handlers.end())
            return &found->second;
    return nullptr;
}

// Runs the tool's stand-in when one is given, else its handler.
ToolResult call_now(App& app, std::string_view name, json const& arguments, ToolHandler const* standing_in) {
    if (standing_in)
        return from_answer((*standing_in)(app, arguments));
    for (auto const& route : routes) {
        if (route.name != name)
            continue;
        if (!route.handler)
            return from_answer(not_available(name));
        return from_answer(route.handler(app, arguments));
    }
    return text_content(fmt::format("Unknown Orvo tool: {}", name));
}

}  // namespace

namespace {

// Tools that only read records held in memory under short locks: they never wait, so they run where the
// call is awaited, without the trip to the blocking pool and back. A stand-in may wait, so it takes the trip.
bool runs_in_place(std::string_view name) {
    return name == "get_context" || name == "projects_list" || name == "project_get";
}

}  // namespace

namespace {

// The calls that wait somewhere: on the desktop executor or a paired PC, the network, an automation's actions or
// the blocking pool. They have a coroutine frame of their own, which keeps the usual call's frame small enough for
// the runtime's cache of frames instead of a fresh allocation per call.
boost::asio::awaitable<ToolResult> call_elsewhere(App& app, std::string name, Target target, json arguments,
                                                  std::shared_ptr<Settings const> snapshot,
                                                  std::shared_ptr<StandInTools> stand_ins,
                                                  ToolHandler const* standing_in) {
    // The desktop operations only wait, for the executor or a paired PC, so they run here.
    if (is_desktop_op_tool(name) && !standing_in) {
        auto pending = call_desktop_tool(app, std::move(name), std::move(target), std::move(arguments));
        auto answer = co_await std::move(pending);
        co_return from_answer(std::move(answer));
    }
    // The mail exchange only waits, on the network, within the reader's own limits.
    if (name == "email_recent" && !standing_in) {
        auto reading = email_recent(app, std::move(arguments));
        auto answer = co_await std::move(reading);
        co_return from_answer(std::move(answer));
    }
    // A run only waits, on its actions, within their own limits.
    if (name == "automation_run" && !standing_in) {
        auto running = automation_run(app, std::move(arguments));
        auto answer = co_await std::move(running);
        co_return from_answer(std::move(answer));
    }
    auto work = [&app, snapshot = std::move(snapshot), stand_ins = std::move(stand_ins), standing_in,
                 name = std::move(name), arguments = std::move(arguments)] {
        CallSettings in_call(snapshot);
        return call_now(app, name, arguments, standing_in);
    };
    auto answer = core::run_blocking(app, std::move(work));
    co_return co_await std::move(answer);
}

}  // namespace

boost::asio::awaitable<ToolResult> call_tool(App& app, std::string name, json arguments) {
    // One snapshot of the settings serves the whole call: the admission and the handler read the same one.
    auto snapshot = settings::current(app);
    auto admitted = [&] {
        CallSettings in_call(snapshot);
        return admit(app, name, arguments);
    }();
    if (auto* refused = std::get_if<ToolResult>(&admitted))
        co_return std::move(*refused);
    // Past the gate, a required number left out (or null) and a number the tool's schema does not allow are
    // refused before any handler reads them.
    if (auto const* schema = input_schema(name))
        if (auto checked = check_number_args(arguments, *schema); !checked)
            co_return text_content(std::move(checked).release_error().text);
    auto stand_ins = app.state().try_get<StandInTools>();
    auto const* standing_in = stand_in(stand_ins, name);
    if (runs_in_place(name) && !standing_in) {
        CallSettings in_call(snapshot);
        co_return call_now(app, name, arguments, nullptr);
    }
    co_return co_await call_elsewhere(app, std::move(name), std::get<Target>(std::move(admitted)), std::move(arguments),
                                      std::move(snapshot), std::move(stand_ins), standing_in);
}

}  // namespace orvo::mcp::tools
