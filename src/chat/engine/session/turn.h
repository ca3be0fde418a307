// The turn task: finds or starts the conversation's session, hands the turn over, waits for its outcome and
// ends the turn normally, as stopped or with one owner-facing error; restarts dead sessions and retries a resume
// that Claude Code no longer knows.
#pragma once

#include <memory>

#include "chat/engine/session/state.h"

namespace orvo::chat::engine::session {

asio::awaitable<void> launch_turn(std::shared_ptr<EngineShared> shared, std::unique_ptr<ChatTurn> turn,
                                  TurnGuard guard);
asio::awaitable<void> run_session(std::shared_ptr<EngineShared> shared, std::unique_ptr<ChatTurn> turn);

}  // namespace orvo::chat::engine::session
