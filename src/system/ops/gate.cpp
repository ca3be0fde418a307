#include <nlohmann/json.hpp>

#include "core/app.h"
#include "settings/settings.h"
#include "system/control/session.h"
#include "system/ops/run.h"

namespace orvo::system::ops {
namespace {

bool is_screen_op(Op op, Origin origin) {
    return op == Op::Screenshot || op == Op::UiTree || (origin == Origin::Remote && op == Op::ListWindows);
}

AppError screen_disabled(Origin origin) {
    return AppError::coded("screen_disabled",
                           origin == Origin::Local
                               ? "“See your screen” is off in Orvo → Settings → Permissions. Ask the owner to turn it on "
                                 "for screenshots and reading windows."
                               : "This PC is a Orvo Agent but “Allow screen” is off in Settings → Devices, so the "
                                 "remote controller can't see its screen.");
}

AppError control_disabled(Origin origin) {
    return AppError::coded("control_disabled",
                           origin == Origin::Local
                               ? "“Control mouse and keyboard” is off in Orvo → Settings → Permissions. Ask the owner "
                                 "to turn it on."
                               : "This PC is a Orvo Agent but “Allow control” is off in Settings → Devices, so the "
                                 "remote controller can't move the mouse, type or open apps here.");
}

AppError apps_disabled() {
    return AppError::coded("apps_disabled",
                           "“Open apps and links” is off in Orvo → Settings → Permissions. Ask the owner to turn it on.");
}

// Runs the end of an input operation also when the caller drops the pending operation.
struct EndOfOperation {
    App& app;
    OpStopToken token;
    ~EndOfOperation() {
        token.cancel->store(true);
        control::end_activity(app);
    }
};

control::ControlActivity activity_for(Op op, Origin origin) {
    control::ControlActivity a;
    a.action = std::string(activity_label(op));
    if (origin == Origin::Remote)
        a.device = control::paired_pc;
    return a;
}

}  // namespace

Result<void> check_permissions(App& app, SystemOp const& op, Origin origin) {
    auto s = settings::get(app);
    bool remote = origin == Origin::Remote;
    bool screen = remote ? s.devices.allowScreen : s.permissions.screen;
    bool control = remote ? s.devices.allowControl : s.permissions.computerControl;
    if (is_screen_op(op.op, origin) && !screen)
        return screen_disabled(origin);
    if ((is_input(op.op) || (!remote && op.op == Op::ListWindows)) && !control)
        return control_disabled(origin);
    if (op.op == Op::OpenApp || op.op == Op::OpenTarget) {
        if (remote && !s.devices.allowControl)
            return control_disabled(origin);
        if (!remote && !s.permissions.apps)
            return apps_disabled();
    }
    if (op.op == Op::ListApps && !remote && !s.permissions.apps)
        return apps_disabled();
    return ok();
}

boost::asio::awaitable<Result<nlohmann::json>> run_checked(App& app, SystemOp op, Origin origin) {
    // Named, not a temporary in the co_await: GCC 12 destroys those twice.
    OpStopToken token;
    auto running = run_checked(app, std::move(op), origin, token);
    co_return co_await std::move(running);
}

boost::asio::awaitable<Result<nlohmann::json>> run_checked(App& app, SystemOp op, Origin origin, OpStopToken token) {
    CO_TRY(check_permissions(app, op, origin));
    auto session = control::session_state(app);
    if (!is_input(op.op) || !session)
        co_return co_await execute(app, op, token);
    if (auto deadline = session->pause_deadline(); deadline && std::chrono::steady_clock::now() < *deadline)
        co_return control_stopped();
    auto activity = activity_for(op.op, origin);
    bool changed = session->replace_activity(activity);
    session->running.fetch_add(1);
    session->sequence.fetch_add(1);
    if (changed) {
        control::show_indicator(app);
        control::emit_activity(app, activity);
    }
    EndOfOperation end{app, token};
    co_return co_await execute(app, op, token);
}

}  // namespace orvo::system::ops
