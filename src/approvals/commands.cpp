/*
 * Lists the approval requests still waiting and passes the owner's answer to one of them. Both
 * commands work on the shared ApprovalsState: listing reads the pending requests, answering takes
 * one out and sends the decision down its one-shot channel to the waiting task.
 */
#include "approvals/commands.h"

#include <algorithm>

#include "approvals/approvals.h"
#include "core/app.h"
#include "core/args.h"
#include "core/dispatcher.h"

namespace orvo::approvals {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

Result<Ordered> pending(App& app, core::Args const&) {
    auto state = app.state().try_get<ApprovalsState>();
    if (!state)
        return Ordered::array();
    auto requests = state->pending_requests();
    // The requests come out of an unordered map; this puts the oldest first.
    std::stable_sort(requests.begin(), requests.end(),
                     [](ApprovalRequest const& a, ApprovalRequest const& b) { return a.created_at < b.created_at; });
    auto list = Ordered::array();
    for (auto const& request : requests)
        list.push_back(to_json(request));
    return list;
}

Result<Json> respond(App& app, core::Args const& args) {
    auto id = TRY(args.required<std::string>("id"));
    auto decision = TRY(args.required_with("decision", [](Json const& value) { return read_decision(value); }));
    auto state = app.state().try_get<ApprovalsState>();
    if (!state)
        return AppError::message("Approvals are not ready yet");
    // Taken only after both arguments have parsed, so a malformed decision leaves the request
    // pending. A second answer finds no entry.
    auto entry = state->take_pending(id);
    if (!entry)
        return AppError::coded(codes::not_found, "This approval request is no longer pending.");
    std::move(entry->responder).send(decision);
    return Json(nullptr);
}

}  // namespace

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("approvals_pending", pending);
    dispatcher.add("approval_respond", respond);
}

}  // namespace orvo::approvals
