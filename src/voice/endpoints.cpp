/*
 * Prefers endpoints registered in the managed state and otherwise shares one default set, built on
 * first use.
 */
#include "voice/endpoints.h"

#include "core/app.h"

namespace orvo::voice {

std::shared_ptr<Endpoints const> endpoints(App& app) {
    if (auto registered = app.state().try_get<Endpoints>()) return registered;
    static auto const own = std::make_shared<Endpoints const>();
    return own;
}

}  // namespace orvo::voice
