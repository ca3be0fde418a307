/*
 * Holds three sets of data for the approval flow: open questions with their responders, grants
 * that last until they are cleared or revoked, and one-time confirmations that expire. Each set
 * has its own mutex, and no method here takes two of them. The free functions look the state up in
 * the `App` and skip that step when none is registered. `init` registers the state and has the
 * session grants cleared when the settings save runs its step for them.
 */
#include "approvals/approvals.h"

#include "core/app.h"
#include "common/log.h"
#include "core/clock.h"
#include "settings/settings.h"

namespace orvo::approvals {

ApprovalsState::ApprovalsState(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {}

void ApprovalsState::add_pending(ApprovalRequest request, Responder responder) {
    std::optional<PendingApproval> replaced;
    {
        std::lock_guard lock(pending_mutex_);
        // Copied first, because `request` is moved into the entry on the next line.
        auto id = request.id;
        PendingApproval entry{std::move(request), std::move(responder)};
        if (auto found = pending_.find(id); found != pending_.end()) {
            // Moved out instead of just overwritten, since the assignment below would otherwise
            // destroy the old responder while the mutex is held.
            replaced.emplace(std::move(found->second));
            found->second = std::move(entry);
        } else {
            pending_.emplace(std::move(id), std::move(entry));
        }
    }
    // The replaced entry's responder closes its channel here, outside the lock.
}

// Finds and removes under one lock, so of two callers racing for the same id only one gets the
// responder.
std::optional<PendingApproval> ApprovalsState::take_pending(std::string const& id) {
    std::lock_guard lock(pending_mutex_);
    auto found = pending_.find(id);
    if (found == pending_.end())
        return std::nullopt;
    std::optional<PendingApproval> taken(std::move(found->second));
    pending_.erase(found);
    return taken;
}

std::vector<PendingApproval> ApprovalsState::take_conversation(std::string const& conversation_id) {
    std::vector<PendingApproval> taken;
    std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        // An entry without a conversation is an empty optional, which equals no string, not even
        // an empty one, so it stays.
        if (it->second.request.conversation_id == conversation_id) {
            taken.push_back(std::move(it->second));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

std::vector<ApprovalRequest> ApprovalsState::pending_requests() const {
    std::vector<ApprovalRequest> copies;
    {
        std::lock_guard lock(pending_mutex_);
        for (auto const& [id, entry] : pending_)
            copies.push_back(entry.request);
    }
    return copies;
}

// An empty list of keys gives true, as no key is missing from the grants.
bool ApprovalsState::has_all_grants(std::vector<std::string> const& keys) const {
    std::lock_guard lock(grants_mutex_);
    for (auto const& key : keys)
        if (!grants_.contains(key))
            return false;
    return true;
}

void ApprovalsState::add_grants(std::vector<std::string> const& keys) {
    std::lock_guard lock(grants_mutex_);
    grants_.insert(keys.begin(), keys.end());
}

void ApprovalsState::clear_grants() {
    std::lock_guard lock(grants_mutex_);
    grants_.clear();
}

void ApprovalsState::revoke_group(std::string_view group) {
    // The closing separator keeps group "a" from also removing the keys of group "ab".
    std::string marker = "\x1fgrp:";
    marker.append(group);
    marker.push_back('\x1f');
    std::lock_guard lock(grants_mutex_);
    std::erase_if(grants_, [&](std::string const& key) { return key.find(marker) != std::string::npos; });
}

void ApprovalsState::remember_confirmation(std::string key) {
    auto now = clock_->now();
    std::lock_guard lock(confirmations_mutex_);
    // Expired entries go out with each insert, so confirmations that were never taken do not pile
    // up. A repeated key starts its lifetime anew.
    std::erase_if(confirmations_, [&](auto const& entry) { return now - entry.second >= confirmation_lifetime; });
    confirmations_[std::move(key)] = now;
}

bool ApprovalsState::take_confirmation(std::string_view key) {
    auto now = clock_->now();
    std::lock_guard lock(confirmations_mutex_);
    auto found = confirmations_.find(std::string(key));
    if (found == confirmations_.end())
        return false;
    auto age = now - found->second;
    // Removed before the age is judged, so an expired confirmation is gone too and a second call
    // with the same key returns false.
    confirmations_.erase(found);
    // A clock that went backwards gives no age to hold against the owner's answer.
    return age < confirmation_lifetime;
}

std::optional<std::string> ApprovalsState::input_pause_reason() {
    std::lock_guard lock(pending_mutex_);
    if (pending_.empty())
        return std::nullopt;
    return std::string(input_pause_text);
}

void init(App& app) {
    // A state registered earlier (a test's, with its own clock) is the one kept.
    app.state().manage(std::make_shared<ApprovalsState>(core::clock(app)));
    // Read back instead of reusing the new object: if an earlier state was kept, the interface
    // must lead to that same one, or a confirmation remembered in it would not be found through
    // `ApprovalGrants`.
    std::shared_ptr<ApprovalGrants> state = app.state().try_get<ApprovalsState>();
    app.state().manage(state);
    // The save runs this step only when the permissions section changed (or could not be compared).
    settings::set_apply_hook(app, settings::ApplyStep::ApprovalGrants,
                             [](App& app, Settings const&, Settings const&) { clear_session_grants(app); });
}

// Emits the event even when nothing was pending under the id, whereas `cancel_request` drops the
// entry without an event.
void resolve_request(App& app, std::string const& approval_id) {
    if (auto state = app.state().try_get<ApprovalsState>())
        (void)state->take_pending(approval_id);
    app.events().emit(resolved_event, nlohmann::json{{"id", approval_id}});
}

void cancel_request(App& app, std::string const& approval_id) {
    if (auto state = app.state().try_get<ApprovalsState>())
        (void)state->take_pending(approval_id);
}

void cancel_conversation(App& app, std::string const& conversation_id) {
    if (auto state = app.state().try_get<ApprovalsState>())
        (void)state->take_conversation(conversation_id);
}

void clear_session_grants(App& app) {
    if (auto state = app.state().try_get<ApprovalsState>())
        state->clear_grants();
}

void revoke_group_grants(App& app, std::string_view group) {
    if (auto state = app.state().try_get<ApprovalsState>())
        state->revoke_group(group);
}

}  // namespace orvo::approvals
