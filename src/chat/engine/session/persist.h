// Saving the streaming answer: throttled snapshots while it grows, and the closing of a turn with its final
// status, error text and usage, followed by its last chat events.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "chat/engine/session/state.h"
#include "chat/store/events.h"

namespace orvo::chat::engine::session {

// A copy to save when the answer changed and the last save is at least `interval` old; marks it saved.
std::optional<store::ChatMessage> take_snapshot(AnswerBookkeeping& book, SteadyTime now, Millis interval);
// Writes the answer into its conversation; a deleted conversation is left alone, a failed save only logged.
void persist_answer(App& app, std::string const& conversation_id, store::ChatMessage const& answer);

// Closes open tools, drops empty text, sets status, error and usage. No I/O.
void finish_turn(AnswerBookkeeping& book, store::MessageStatus status, std::optional<std::string> error,
                 std::optional<store::Usage> usage);
void finish_turn_with_error(App& app, std::unique_ptr<ChatTurn> turn, std::string text);
void finish_turn_stopped(App& app, std::unique_ptr<ChatTurn> turn);
void finish_turn_with_result(App& app, std::unique_ptr<ChatTurn> turn, store::MessageStatus status,
                             std::optional<std::string> error, claude::protocol::Result const& result,
                             std::optional<double> turn_cost);

// Emits a chat event; a failure is logged under `target` and otherwise ignored.
void emit(App& app, store::ChatEvent const& event, char const* target);

}  // namespace orvo::chat::engine::session
