// Streaming answer assembly: partial-message events, complete assistant messages and tool results turned into
// the answer's blocks and the chat events the UI renders live. Pure; runs under the session lock.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "chat/engine/session/state.h"
#include "chat/store/events.h"

namespace orvo::chat::engine::session {

using Events = std::vector<store::ChatEvent>;

Events apply_stream_event(AnswerBookkeeping& book, nlohmann::json const& event);
Events apply_assistant_message(AnswerBookkeeping& book, nlohmann::json const& message);
Events apply_tool_results(AnswerBookkeeping& book, nlohmann::json const& message);

// Refuses a tool call; the block, when there is one, ends `denied` with the text, now and when its result comes.
std::optional<store::ChatEvent> mark_tool_denied(AnswerBookkeeping& book, std::string_view tool_use_id, std::string_view text);
// The first tool block with the id waits for the owner's answer.
void mark_tool_pending(AnswerBookkeeping& book, std::string_view tool_use_id);
// The owner allowed it: a block still pending runs again; a block in any other state is left alone.
void mark_tool_running(AnswerBookkeeping& book, std::string_view tool_use_id);

}  // namespace orvo::chat::engine::session
