// Every way a turn or session stops: the owner's stop with its interrupt and kill watchdog, the interrupt of all
// sessions, the close of a deleted conversation's session, the stop of all sessions, and the idle closer.
#pragma once

#include <memory>
#include <string>

#include "chat/engine/session/state.h"

namespace orvo::chat::engine::session {

// Marks, signals and returns; never waits for Claude Code.
void stop_turn(ChatEngine& engine, std::string const& conversation_id);
asio::awaitable<void> stop_watchdog(std::shared_ptr<EngineShared> shared, SessionPtr session, std::uint64_t turn);
void interrupt_all(EngineShared& shared);
void close_session(EngineShared& shared, std::string const& conversation_id);
// Ends every session: input closed, then a kill for those still running after the close wait.
asio::awaitable<void> stop_all(std::shared_ptr<EngineShared> shared);
asio::awaitable<void> close_idle_sessions(std::shared_ptr<EngineShared> shared);
// Keeps at most `limits::max_idle_sessions` idle sessions, counting `keep` (one about to take a turn or just
// done with one) among them: the least recently used others end as idle ones do. A session counts as idle
// once it has held a turn and while none is in its slot.
void end_least_recently_used(EngineShared& shared, SessionPtr const& keep);

}  // namespace orvo::chat::engine::session
