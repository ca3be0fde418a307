#include "chat/engine/session/permission.h"

#include "chat/engine/session/assembly.h"
#include "chat/engine/session/persist.h"
#include "claude/protocol.h"

namespace orvo::chat::engine::session {

void handle_permission_prompt(EngineShared& shared, SessionPtr const& session, PermissionPrompt prompt) {
    std::optional<ChatEvent> denied;
    {
        std::lock_guard lock(session->state_mutex);
        if (session->slot && session->slot->turn)
            denied = mark_tool_denied(session->slot->turn->book, prompt.tool_use_id, no_approval_text);
    }
    if (denied)
        emit(shared.app, *denied, session_log_target);
    session->stdin_queue.push(chat::protocol::permission_deny_line(prompt.request_id, no_approval_text));
}

}  // namespace orvo::chat::engine::session
