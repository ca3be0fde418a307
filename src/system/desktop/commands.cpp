#include "system/desktop/commands.h"

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "core/dispatcher.h"
#include "system/control/session.h"

namespace orvo::system::desktop {

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add("control_status", [](App& app, core::Args const&) -> Result<nlohmann::json> {
        auto session = control::session_state(app);
        return control::activity_event(session ? session->activity() : std::nullopt);
    });
    dispatcher.add("control_stop", [](App& app, core::Args const&) -> Result<nlohmann::json> {
        control::stop(app);
        return nullptr;
    });
}

}  // namespace orvo::system::desktop
