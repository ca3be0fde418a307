#include "chat/engine/session/permission.h"

#include "approvals/approvals.h"
#include "approvals/describe.h"
#include "chat/engine/session/assembly.h"
#include "chat/engine/session/reader.h"
#include "chat/store/events.h"
#include "common/log.h"

namespace orvo::chat::engine::session {
namespace {

// The session as the approval flow sees it. It keeps the engine's shared part alive, not the engine.
class SessionSide final : public approvals::PromptSession {
public:
    SessionSide(std::shared_ptr<EngineShared> shared, SessionPtr session)
        : shared_(std::move(shared)), session_(std::move(session)) {}

    bool holds_prompt(std::string const& request_id) override { return session_->has_prompt(request_id); }
    void forget_prompt(std::string const& request_id) override { (void)session_->take_prompt(request_id); }

    void mark_denied(std::string const& tool_use_id, std::string const& text) override {
        std::optional<store::ChatEvent> denied;
        {
            std::lock_guard lock(session_->state_mutex);
            if (session_->slot && session_->slot->turn)
                denied = mark_tool_denied(session_->slot->turn->book, tool_use_id, text);
        }
        if (!denied)
            return;
        if (auto sent = chat::store::emit_event(shared_->app, *denied); !sent)
            log::warn(session_log_target, "could not emit tool-deny event: {}", sent.error().text());
    }

    void mark_running(std::string const& tool_use_id) override {
        std::lock_guard lock(session_->state_mutex);
        if (session_->slot && session_->slot->turn)
            mark_tool_running(session_->slot->turn->book, tool_use_id);
    }

    void send_line(std::string line) override { (void)session_->stdin_queue.push(std::move(line)); }

    std::optional<std::string> blocked_by_settings(PermissionSettings const& permissions,
                                                   std::string const& tool_name) override {
        return session::blocked_by_settings(permissions, tool_name);
    }

private:
    std::shared_ptr<EngineShared> shared_;
    SessionPtr session_;
};

}  // namespace

void handle_permission_prompt(std::shared_ptr<EngineShared> const& shared, SessionPtr const& session,
                              PermissionPrompt prompt) {
    if (!prompt.tool_use_id.empty()) {
        std::lock_guard lock(session->state_mutex);
        if (session->slot && session->slot->turn)
            mark_tool_pending(session->slot->turn->book, prompt.tool_use_id);
    }
    auto request = approvals::build_request(prompt.tool_name, prompt.input, session->conversation_id);
    session->add_prompt(prompt.request_id, request.id);
    approvals::PermissionTask task{std::move(request), std::move(prompt.request_id), std::move(prompt.tool_use_id),
                                   std::move(prompt.input), nullptr};
    task.session = std::make_shared<SessionSide>(shared, session);
    approvals::handle_permission_request(shared->app, std::move(task));
}

void cancel_pending_permissions(EngineShared& shared, ChatSession& session) {
    for (auto const& approval : session.take_all_prompts())
        approvals::cancel_request(shared.app, approval);
}

}  // namespace orvo::chat::engine::session
