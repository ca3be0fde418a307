/*
 * Looks the registry up in the app's managed state and adds an empty one when none is there.
 */
#include "automations/services.h"

#include "core/app.h"

namespace orvo::automations {

ServiceRegistry& services(App& app) {
    if (auto found = app.state().try_get<ServiceRegistry>()) return *found;
    app.state().manage(std::make_shared<ServiceRegistry>());
    return *app.state().try_get<ServiceRegistry>();
}

}  // namespace orvo::automations
