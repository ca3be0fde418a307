// A stand-in for pausing a session, for these tests only, until the session commands that own it are
// merged: the pause of an active session with its reason, its phase and its event. Weak, so the real one
// wins wherever the library brings it in.
#include <fmt/core.h>

#include "lab/orchestrator/session/pause.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::orchestrator::session {

__attribute__((weak)) store::StoreResult<core::SessionRow> pause_session(CycleContext& cx, std::string_view session_id,
                                                                         std::optional<std::string> reason) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    store::SessionPatch patch;
    core::account_time(cx.store, row, state, patch);
    state.pause_reason = reason;
    patch.status = store::SessionStatus::Paused;
    patch.paused_at = std::optional<std::string>(cx.store.now_text());
    patch.phase = std::optional<std::string>(!reason ? "paused" : *reason == "billing" ? "paused · billing check failed — fix it, then resume"
                                                                                        : "paused after a restart · resume to continue");
    TRY(core::save_checkpoint(cx, session_id, std::move(patch), state));
    for (auto const& t : TRY(store::list_tasks_by_status(cx.store, session_id, {store::TaskStatus::Running})))
        cx.out.interrupts.emplace_back(t.id, "The session was paused");
    core::record_event(cx, events::with_level(events::for_session("session_paused", fmt::format("Session {} paused", session_id),
                                                                  session_id),
                                              events::EventLevel::Warning));
    cx.out.roster_changed = true;
    return store::get_session_full(cx.store, session_id);
}

}  // namespace orvo::lab::orchestrator::session
