/*
 * Puts the lab's commands on one dispatcher: the settings update is defined here, and the other
 * groups are added by their own modules, which are handed the same dispatcher in turn.
 */
#include "lab/lab.h"

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "core/dispatcher.h"
#include "lab/commands/checks.h"
#include "lab/commands/lists.h"
#include "lab/commands/snapshot.h"
#include "lab/data/commands.h"
#include "lab/home/lane_commands.h"
#include "lab/home/settings_update.h"
#include "lab/orchestrator/commands.h"
#include "lab/research/research.h"

namespace orvo::lab {

void register_commands(core::Dispatcher& dispatcher) {
    using Ordered = nlohmann::ordered_json;
    add_on_lane<Ordered>(dispatcher, "lab_settings_update", [](App& app, core::Args const& args) -> Result<Ordered> {
        // The patch is read in full first, so a missing or malformed one returns its error before
        // `update` is called.
        auto patch = TRY(args.required_with("patch", settings::read_patch));
        return settings::update(app, patch);
    });
    commands::register_lists(dispatcher);
    commands::register_snapshot(dispatcher);
    commands::register_checks(dispatcher);
    runtime::register_commands(dispatcher);
    data::register_commands(dispatcher);
    orchestrator::register_commands(dispatcher);
}

}  // namespace orvo::lab
