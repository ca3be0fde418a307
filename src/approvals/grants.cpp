/*
 * Forwards both calls to the managed ApprovalGrants; with none registered, no confirmation is
 * taken and there is no pause reason.
 */
#include "approvals/grants.h"

#include "core/app.h"

namespace orvo::approvals {

bool take_confirmation(App& app, std::string_view key) {
    auto grants = app.state().try_get<ApprovalGrants>();
    return grants && grants->take_confirmation(key);
}

std::optional<std::string> input_pause_reason(App& app) {
    auto grants = app.state().try_get<ApprovalGrants>();
    return grants ? grants->input_pause_reason() : std::nullopt;
}

}  // namespace orvo::approvals
