// The approval flow: the approvals state (pending requests, session grants, one-shot confirmations), the task
// that decides a permission prompt or asks the owner, and the operations that cancel, resolve and clear.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "approvals/grants.h"
#include "approvals/request.h"
#include "core/async/one_shot.h"
#include "core/clock.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::approvals {

inline constexpr char const* log_target = "mivor_lib::approvals";
inline constexpr char const* declined_text = "The owner declined this action.";
inline constexpr char const* input_pause_text =
    "The owner is deciding on a Orvo approval right now, so mouse and keyboard control is paused. Try again after "
    "they answer.";
inline constexpr std::chrono::seconds confirmation_lifetime{120};
inline constexpr std::string_view request_event = "approval://request";
inline constexpr std::string_view resolved_event = "approval://resolved";

// A request's one-shot decision channel. Dropping its sending end without sending closes it, which the
// waiting task takes as a denial; a task that stopped listening drops the decision.
using DecisionChannel = core::async::OneShot<ApprovalDecision>;
using Responder = DecisionChannel::Sender;

struct PendingApproval {
    ApprovalRequest request;
    Responder responder;
};

// One per process. Each of its three parts has its own lock and no operation holds two of them.
class ApprovalsState final : public ApprovalGrants {
public:
    explicit ApprovalsState(std::shared_ptr<core::Clock> clock);

    std::chrono::steady_clock::time_point now() const { return clock_->now(); }

    // An entry with the same id is replaced; its responder is dropped.
    void add_pending(ApprovalRequest request, Responder responder);
    std::optional<PendingApproval> take_pending(std::string const& id);
    std::vector<PendingApproval> take_conversation(std::string const& conversation_id);
    std::vector<ApprovalRequest> pending_requests() const;

    bool has_all_grants(std::vector<std::string> const& keys) const;
    void add_grants(std::vector<std::string> const& keys);
    void clear_grants();
    // Removes the grants of the group: keys holding U+001F, "grp:", the group and U+001F in a row.
    void revoke_group(std::string_view group);

    // Stores the key as allowed now, after purging confirmations that have outlived their lifetime.
    void remember_confirmation(std::string key);

    bool take_confirmation(std::string_view key) override;
    std::optional<std::string> input_pause_reason() override;

private:
    std::shared_ptr<core::Clock> clock_;
    mutable std::mutex pending_mutex_;
    std::unordered_map<std::string, PendingApproval> pending_;
    mutable std::mutex grants_mutex_;
    std::unordered_set<std::string> grants_;
    std::mutex confirmations_mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> confirmations_;
};

// What the flow needs of the chat session whose Claude Code asked. The chat engine implements it, so this
// module does not depend on the engine.
class PromptSession {
public:
    virtual ~PromptSession() = default;
    // Whether the session's pending-permission map still holds the control request.
    virtual bool holds_prompt(std::string const& request_id) = 0;
    // Removes the control request from the session's pending-permission map.
    virtual void forget_prompt(std::string const& request_id) = 0;
    // The tool block of the streaming answer ends denied with the text, and its `toolEnd` is emitted.
    virtual void mark_denied(std::string const& tool_use_id, std::string const& text) = 0;
    // A tool block still waiting for the owner runs again.
    virtual void mark_running(std::string const& tool_use_id) = 0;
    // Queues a line on Claude Code's input; dropped once the input has closed.
    virtual void send_line(std::string line) = 0;
    // The refusal text when the permission settings switch the tool off.
    virtual std::optional<std::string> blocked_by_settings(PermissionSettings const& permissions,
                                                           std::string const& tool_name) = 0;
};

struct PermissionTask {
    ApprovalRequest request;
    std::string request_id;   // the control request's id
    std::string tool_use_id;  // may be empty
    nlohmann::json input;     // exactly as received
    std::shared_ptr<PromptSession> session;
};

// Start-up: registers the empty state (also as the desktop tools' `ApprovalGrants`) and the settings step
// that clears the session grants when the permissions change.
void init(App& app);

// Starts the task that answers the control request exactly once.
void handle_permission_request(App& app, PermissionTask task);

// Removes the pending entry if it is still there, then emits `approval://resolved`.
void resolve_request(App& app, std::string const& approval_id);
// Withdraws pending requests; their tasks take it as a denial.
void cancel_request(App& app, std::string const& approval_id);
void cancel_conversation(App& app, std::string const& conversation_id);
void clear_session_grants(App& app);
void revoke_group_grants(App& app, std::string_view group);

// The target of an own tool carried out as a system operation: "local", "device:{id}" or
// "unresolved:{text in lower case}"; none for other tools.
std::optional<std::string> target_of(App& app, std::string_view tool_name, nlohmann::json const& input);
// The session-grant keys of a call: one, or two for computer control followed by a screenshot.
std::vector<std::string> grant_keys(std::optional<std::string> const& conversation_id, std::string_view tool_name,
                                    nlohmann::json const& input, std::optional<std::string> const& target);

}  // namespace orvo::approvals
