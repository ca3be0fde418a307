/*
 * Turns a session row's `state` JSON into a SessionState and back through one table, and prepares
 * what a save writes. account_time touches only the state and patch in memory, so its result lasts
 * only once both are handed to save_checkpoint. Session changes and events are listed in the
 * cycle's outputs after the store has accepted them.
 */
#include "lab/orchestrator/core/checkpoint.h"

#include <fmt/core.h>

#include "common/log.h"
#include "common/time_text.h"

namespace orvo::lab::orchestrator::core {

namespace jr = json_record;
using store::SessionStatus;

namespace {

// Reading and writing share this table, so a SessionState field without an entry here is lost
// between two steps.
jr::Table<SessionState> const& state_table() {
    static jr::Table<SessionState> const table{
        "struct SessionState",
        record_wording,
        {jr::member("wrapUp", &SessionState::wrap_up, jr::optional(jr::record(&wrap_up_table))),
         jr::member("cycleStartedAt", &SessionState::cycle_started_at, jr::optional(jr::text())),
         jr::member("accountedAt", &SessionState::accounted_at, jr::optional(jr::text())),
         jr::member("lastRecheckAt", &SessionState::last_recheck_at, jr::optional(jr::text())),
         jr::member("rateLimitStrikes", &SessionState::rate_limit_strikes, jr::unsigned_as<std::uint32_t>("u32")),
         jr::member("blockedModel", &SessionState::blocked_model, jr::optional(jr::record(&blocked_model_table))),
         jr::member("deferred", &SessionState::deferred, jr::list(jr::record(&task_spec_table))),
         jr::member("pauseReason", &SessionState::pause_reason, jr::optional(jr::text()))}};
    return table;
}

}  // namespace

Result<SessionState> read_state(nlohmann::json const& value) {
    return jr::read(json_doc::from_json(value), state_table());
}

SessionState read_checkpoint(SessionRow const& row) {
    auto state = read_state(row.state);
    if (state) return std::move(state).release_value();
    log::warn(log_target, "session {} checkpoint unreadable ({}); starting fresh", row.session.id, state.error().text());
    // Only memory starts fresh here: the row keeps its unreadable value until a checkpoint is
    // saved over it.
    return {};
}

nlohmann::json checkpoint_value(SessionState const& state) { return sorted(jr::write(state, state_table())); }

// The elapsed time is booked under the status in `row`, not one set in the patch. With accountedAt
// 90.9 seconds ago, a Running row at 600 active seconds gives a patch of 690. The patch holds a
// new total, not an increment, so save and take the fresh row before accounting again; a second
// call on the same row would drop the first span.
void account_time(store::LabStore& store, SessionRow const& row, SessionState& state, store::SessionPatch& patch) {
    auto now = store.now();
    auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::optional<std::int64_t> since;
    if (state.accounted_at) since = time_text::parse_rfc3339_ms(*state.accounted_at);
    // The session's start stands in when there is no accounting point or it cannot be parsed.
    if (!since && row.session.started_at) since = time_text::parse_rfc3339_ms(*row.session.started_at);
    if (since) {
        // A clock that was set back counts as zero, so the totals do not shrink.
        std::int64_t elapsed = now_ms > *since ? (now_ms - *since) / 1000 : 0;
        switch (row.session.status) {
        case SessionStatus::Running:
        case SessionStatus::Stopping: patch.active_secs = row.session.active_secs + elapsed; break;
        case SessionStatus::Waiting:
        case SessionStatus::Recovering: patch.waiting_secs = row.session.waiting_secs + elapsed; break;
        default: break;
        }
    }
    // Moves on in the other statuses too, so time spent in them is not booked as active or waiting
    // later.
    state.accounted_at = store::time_text(now);
}

store::StoreResult<store::LabSession> save_checkpoint(CycleContext& cx, std::string_view session_id,
                                                      store::SessionPatch patch,
                                                      std::optional<SessionState> const& state) {
    // Without a state, the patch's own `state` is left as the caller set it.
    if (state) patch.state = checkpoint_value(*state);
    auto saved = TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    return saved;
}

// The event that the store returns is the one announced. The caller gets no error, so its step
// goes on without the event.
void record_event(CycleContext& cx, events::NewEvent event) {
    auto stored = store::insert_event(cx.store, events::bound_event(std::move(event)));
    if (!stored) {
        log::warn(log_target, "could not record a lab event: {}", stored.error().fmt());
        return;
    }
    cx.out.events.push_back(std::move(stored).release_value());
}

// Divisions round down: 3599 gives "59m", 5400 gives "1h 30m" and 90000 gives "1d 1h". Negative
// values fall under the first case.
std::string human_duration(std::int64_t s) {
    if (s < 60) return "under a minute";
    if (s < 3600) return fmt::format("{}m", s / 60);
    if (s < 86400) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
    return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
}

}  // namespace orvo::lab::orchestrator::core
