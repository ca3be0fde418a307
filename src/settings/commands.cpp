#include "settings/commands.h"

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "core/dispatcher.h"
#include "settings/settings.h"

namespace orvo::settings {
namespace {

Result<nlohmann::ordered_json> settings_get(App& app, core::Args const&) { return Settings::to_ordered(get(app)); }

Result<nlohmann::ordered_json> settings_set(App& app, core::Args const& args) {
    auto wanted = TRY(args.required_with("settings", [](nlohmann::json const& v) { return Settings::from_value(v); }));
    auto saved = TRY(update(app, [&wanted](Settings& current) { current = wanted; }));
    return Settings::to_ordered(saved);
}

}  // namespace

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("settings_get", settings_get);
    dispatcher.add_ordered("settings_set", settings_set);
}

}  // namespace orvo::settings
