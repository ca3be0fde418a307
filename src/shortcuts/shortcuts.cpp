/*
 * Turns the saved shortcuts into key sets for the hook engine and carries out the action of one
 * that fires. Start-up and later settings changes both go through apply_bindings, which parses,
 * tells the keyboard its keys, installs the bindings and starts the thread if needed. A fired
 * binding is known by its id alone, so its action is read from the settings current at that
 * moment. Two commands switch recording on and off.
 */
#include "shortcuts/shortcuts.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "settings/settings.h"
#include "shortcuts/hook/thread.h"
#include "shortcuts/keys.h"
#include "system/notify.h"
#include "system/quick.h"
#include "system/tray.h"

namespace orvo::shortcuts {
namespace {

constexpr auto log_target = "mivor_lib::shortcuts";

}  // namespace

// Cuts at each plus sign and trims the pieces. In "ctrl + k" the plus is at 5, so the first piece
// is "ctrl", the next search starts at 6, finds no plus, and "k" is the last piece. An empty
// piece, as in "ctrl+", goes to parse_key too; the first piece refused ends the parse with its
// reason.
std::variant<hook::KeySet, std::string> parse_keys(std::string_view keys) {
    hook::KeySet set;
    std::size_t start = 0;
    while (true) {
        auto end = keys.find('+', start);
        auto piece = unicode::trim(keys.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        auto parsed = parse_key(piece);
        if (auto* why = std::get_if<std::string>(&parsed))
            return *why;
        set.insert(std::get<std::uint16_t>(parsed));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Modifiers alone, such as "ctrl + shift", are refused.
    if (std::none_of(set.begin(), set.end(), [](hook::Vk k) { return !hook::is_modifier(k); }))
        return std::string("A shortcut needs at least one non-modifier key.");
    return set;
}

std::vector<hook::HookBinding> valid_bindings(App& app, Settings const& settings) {
    std::vector<hook::HookBinding> bindings;
    for (auto const& b : settings.shortcuts) {
        // A disabled or still empty shortcut is no mistake, so it is skipped without a notice.
        if (!b.enabled || b.keys.empty())
            continue;
        auto parsed = parse_keys(b.keys);
        if (auto* why = std::get_if<std::string>(&parsed)) {
            log::warn(log_target, "shortcut \"{}\" ({}) is invalid: {}", b.name, b.keys, *why);
            system::notify(app, settings.notifications.enabled, "Shortcut not set",
                           fmt::format("\"{}\" ({}) isn't a valid shortcut: {}", b.name, b.keys, *why));
            continue;
        }
        bindings.push_back({b.id, std::get<hook::KeySet>(parsed)});
    }
    log::info(log_target, "shortcuts: {} active", bindings.size());
    return bindings;
}

void apply_bindings(App& app, Settings const& settings) {
    auto bindings = valid_bindings(app, settings);
    hook::watch_binding_keys(bindings);
    // Taken before the move below, after which the vector's content can't be relied on.
    bool watch = !bindings.empty();
    hook::engine().install(std::move(bindings));
    // With no bindings and no recording no thread is started, but one already running isn't
    // stopped here.
    if (watch || hook::engine().mode() == hook::HookMode::Recording)
        hook::start_thread();
}

void init(App& app) {
    // The engine gets the app, and the teardown its join, before apply_bindings may start the
    // thread that calls into both.
    hook::engine().set_app(&app);
    app.at_teardown([] { hook::join_thread(); });
    apply_bindings(app, *settings::current(app));
    settings::set_apply_hook(app, settings::ApplyStep::ShortcutBindings,
                             [](App& a, Settings const&, Settings const& after) { apply_bindings(a, after); });
}

void run_shortcut_action(App& app, std::string const& id) {
    // Held to the end of the function, since `found` and the visited action point into it.
    auto settings = settings::current(app);
    auto found = std::find_if(settings->shortcuts.begin(), settings->shortcuts.end(),
                              [&](ShortcutBinding const& b) { return b.id == id; });
    // The shortcut can be deleted between its firing and the run of this task.
    if (found == settings->shortcuts.end()) {
        log::warn(log_target, "shortcut {} fired but no longer exists", id);
        return;
    }
    log::info(log_target, "shortcut fired: {} ({})", found->name, found->keys);
    std::visit(
        [&](auto const& action) {
            using A = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<A, shortcut_action::QuickChat>) {
                system::quick::toggle(app);
            } else if constexpr (std::is_same_v<A, shortcut_action::OpenOrvo>) {
                // Captures just the app, so the posted work doesn't depend on the settings held
                // here.
                system::on_main_thread(app, [&app] { system::summon(app, system::Listen::No); });
            } else if constexpr (std::is_same_v<A, shortcut_action::Talk>) {
                system::on_main_thread(app, [&app] { system::summon(app, system::Listen::Yes); });
            } else {
                // Every remaining action type lands here and must have a `text`, or this doesn't
                // compile.
                if (unicode::is_blank(action.text))
                    system::notify(app, settings->notifications.enabled, found->name, "This shortcut has no instruction yet.");
                else
                    system::quick::run_prompt(app, action.text);
            }
        },
        found->action);
}

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add("shortcuts_record_start", [](App&, core::Args const&) -> Result<nlohmann::json> {
        // Recording needs the thread even when no shortcut is active; if it already runs, this
        // call does nothing.
        hook::start_thread();
        hook::set_recording(true);
        hook::engine().record_start();
        return nullptr;
    });
    dispatcher.add("shortcuts_record_stop", [](App&, core::Args const&) -> Result<nlohmann::json> {
        hook::engine().record_stop();
        hook::set_recording(false);
        return nullptr;
    });
}

}  // namespace orvo::shortcuts
