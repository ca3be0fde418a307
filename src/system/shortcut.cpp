#include "system/shortcut.h"

#include <vector>

#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "platform/global_keys.h"
#include "platform/login_item.h"
#include "settings/settings.h"
#include "system/control/session.h"
#include "system/desktop/commands.h"
#include "system/notify.h"
#include "system/quit.h"
#include "system/tray.h"

namespace orvo::system {
namespace {

constexpr auto summon_target = "mivor_lib::system::shortcut";
constexpr auto control_target = "mivor_lib::system::control";
constexpr auto summon_id = "summon";
constexpr auto stop_id = "control-stop";

std::optional<std::string> trimmed_text(std::optional<std::string> const& text) {
    if (!text)
        return std::nullopt;
    auto t = unicode::trim(*text);
    if (t.empty())
        return std::nullopt;
    return t;
}

}  // namespace

namespace shortcut {

std::string normalize_text(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('+', start);
        auto piece = unicode::trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        auto lower = unicode::lower_ascii(piece);
        if (lower == "win" || lower == "cmd" || lower == "meta" || lower == "super" || lower == "windows" || lower == "command")
            piece = "Super";
        else if (lower == "ctl" || lower == "ctrl" || lower == "control")
            piece = "Ctrl";
        else if (lower == "alt" || lower == "option")
            piece = "Alt";
        else if (lower == "shift")
            piece = "Shift";
        else if (lower == "esc")
            piece = "Escape";
        else if (lower == "return")
            piece = "Enter";
        out += piece;
        if (end == std::string_view::npos)
            break;
        out += '+';
        start = end + 1;
    }
    return out;
}

void register_summon(App& app, std::optional<std::string> const& text, bool notifications_enabled) {
    auto keys = app.state().try_get<platform::GlobalKeys>();
    if (!keys) {
        log::warn(summon_target, "global-shortcut plugin is not available; summon shortcut not registered");
        return;
    }
    auto quit = app.state().try_get<tray::QuitState>();
    if (!quit) {
        log::warn(summon_target, "system state not ready; summon shortcut not registered");
        return;
    }
    if (auto previous = quit->summon_shortcut.take())
        keys->remove(*previous);
    auto wanted = trimmed_text(text);
    if (!wanted) {
        log::info(summon_target, "summon shortcut is turned off");
        return;
    }
    auto normal = normalize_text(*wanted);
    if (auto parsed = keys->check(normal); !parsed) {
        log::warn(summon_target, "summon shortcut \"{}\" is invalid: {}", *wanted, parsed.error().text());
        notify(app, notifications_enabled, "Shortcut not set",
               fmt::format("\"{}\" isn't a valid shortcut. Choose another one in Settings.", *wanted));
        return;
    }
    if (auto added = keys->add(summon_id, normal, [&app] { summon(app, Listen::Yes); }); !added) {
        log::warn(summon_target, "could not register summon shortcut \"{}\": {}", *wanted, added.error().text());
        notify(app, notifications_enabled, "Shortcut not available",
               fmt::format("Orvo couldn't register {}; another app may already use it. Pick a different shortcut in "
                           "Settings.",
                           *wanted));
        return;
    }
    quit->summon_shortcut.store(summon_id, *wanted);
    log::info(summon_target, "summon shortcut registered: {}", *wanted);
}

void apply_changes(App& app, Settings const& before, Settings const& after) {
    bool summon_changed = before.summonShortcut != after.summonShortcut;
    bool stop_changed = before.controlStopShortcut != after.controlStopShortcut;
    bool enabled = after.notifications.enabled;
    // The stop shortcut goes first, so that a summon shortcut may take the keys it held.
    if (summon_changed && stop_changed)
        control::unregister_stop_shortcut(app);
    if (summon_changed)
        register_summon(app, after.summonShortcut, enabled);
    if (stop_changed)
        control::register_stop_shortcut(app, after.controlStopShortcut, enabled);
    if (before.startup.launchAtLogin != after.startup.launchAtLogin)
        set_launch_at_login(app, after.startup.launchAtLogin);
}

}  // namespace shortcut

namespace control {

void unregister_stop_shortcut(App& app) {
    auto keys = app.state().try_get<platform::GlobalKeys>();
    auto session = session_state(app);
    if (!keys || !session)
        return;
    if (auto previous = session->stop_shortcut.take())
        keys->remove(*previous);
}

void register_stop_shortcut(App& app, std::optional<std::string> const& text, bool notifications_enabled) {
    auto keys = app.state().try_get<platform::GlobalKeys>();
    if (!keys)
        return;
    unregister_stop_shortcut(app);
    auto session = session_state(app);
    if (!session)
        return;
    auto wanted = trimmed_text(text);
    if (!wanted) {
        log::info(control_target, "control stop shortcut is turned off");
        return;
    }
    auto normal = shortcut::normalize_text(*wanted);
    if (auto parsed = keys->check(normal); !parsed) {
        log::warn(control_target, "control stop shortcut \"{}\" is invalid: {}", *wanted, parsed.error().text());
        notify(app, notifications_enabled, "Stop shortcut not set",
               fmt::format("\"{}\" isn't a valid shortcut. Choose another one in Settings \u2192 Permissions.", *wanted));
        return;
    }
    // The shortcut stops as the HUD's Stop button does, paired PCs' requests and element trees included.
    if (auto added = keys->add(stop_id, normal, [&app] { desktop::control_stop(app); }); !added) {
        log::warn(control_target, "could not register control stop shortcut \"{}\": {}", *wanted, added.error().text());
        notify(app, notifications_enabled, "Stop shortcut not available",
               fmt::format("Orvo couldn't register {} to stop computer control \u2014 it may be your summon shortcut or "
                           "used by another app. Pick a different one in Settings \u2192 Permissions.",
                           *wanted));
        return;
    }
    session->stop_shortcut.store(stop_id, *wanted);
    log::info(control_target, "control stop shortcut registered: {}", *wanted);
}

}  // namespace control

void set_launch_at_login(App& app, bool enabled) {
    constexpr auto target = "mivor_lib::system";
    auto login = app.state().try_get<platform::LoginItem>();
    if (!login) {
        log::warn(target, "autostart plugin is not available; launch-at-login not changed");
        return;
    }
    if (auto now = login->is_enabled(); now && *now == enabled)
        return;
    else if (!now)
        log::warn(target, "could not read launch-at-login state: {}", now.error().text());
    auto changed = enabled ? login->enable() : login->disable();
    if (changed && enabled)
        log::info(target, "launch at login enabled");
    else if (changed)
        log::info(target, "launch at login disabled");
    else if (enabled)
        log::error(target, "could not enable launch at login: {}", changed.error().text());
    else
        log::error(target, "could not disable launch at login: {}", changed.error().text());
}

}  // namespace orvo::system
