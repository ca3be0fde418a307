/*
 * Carries out the owner's start, pause, resume and stop commands on a stored session. Each command
 * checks the session's status and checkpoint before it writes, then reports the change through cx.
 * Pausing stamps paused_at, and resuming turns that stamp into a later deadline and a larger pause
 * total. Starting ends by opening the first cycle, and stopping hands over to the wrap-up.
 * run_command returns just the session id, so that replan_and_load can plan first and answer with
 * the session as it stands after that.
 */
#include "lab/orchestrator/session/control.h"

#include <fmt/core.h>

#include "common/time_text.h"
#include "common/unicode.h"
#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/plan.h"
#include "lab/orchestrator/session/session.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/missions.h"

namespace orvo::lab::orchestrator::session {

using store::LabStoreError;
using store::SessionStatus;
using store::StoreResult;
using store::TaskStatus;

namespace {

// Turns an absent session into a not_found error, so callers can use the result without a check of
// their own.
StoreResult<store::LabSession> require(store::LabStore& store, std::string_view id) {
    auto found = TRY(store::get_session(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Session {}", id));
    return std::move(*found);
}

// Whole seconds from paused_at to now, at least 0; 0 when it is missing or unreadable.
std::int64_t paused_secs(store::LabStore& store, core::SessionRow const& row) {
    auto since = row.paused_at ? time_text::parse_rfc3339_ms(*row.paused_at) : std::nullopt;
    if (!since) return 0;
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(store.now().time_since_epoch()).count();
    // Part seconds are dropped, so 90,500 ms count as 90. A clock set back during the pause would
    // give a negative span, which counts as 0 and so can't pull the deadline forward.
    return std::max<std::int64_t>(0, (now - *since) / 1000);
}

std::string claude_mode_text(bool api) { return api ? "apiKey" : "subscription"; }

}  // namespace

// All refusals come before create_session, so a rejected request leaves no session behind. After
// that the order is fixed: create, set running, record the event, open the first cycle.
StoreResult<store::LabSession> start_session(CycleContext& cx, StartRequest const& request) {
    auto mission = TRY(store::find_mission(cx.store.db(), request.mission_id));
    if (!mission) return LabStoreError::not_found(fmt::format("Mission {}", request.mission_id));
    auto const* cqro = cx.agent("cqro");
    // A missing definition and an enabled one with a blank prompt give the same error. A disabled
    // agent passes this test whatever its prompt, and gets the more fitting message from the next
    // one.
    if (!cqro || (cqro->enabled && unicode::trim_view(cqro->system_prompt).empty()))
        return LabStoreError::coded("agents_missing",
                                    "The lab's agent definitions (lab/.claude/agents) are missing, so no agent can run.");
    if (!cqro->enabled)
        return LabStoreError::coded("agent_disabled", "The CQRO is disabled in the lab settings; a session needs it to plan the research.");
    auto label = duration_label(request.length, request.duration_secs);
    auto name = request.name ? unicode::trim(*request.name) : std::string();
    // A name of nothing but spaces is trimmed to empty and replaced as well.
    if (name.empty()) name = fmt::format("{} · {}", mission->name, label);
    // A length that leaves the representable time range is refused before anything is written.
    constexpr std::int64_t longest_secs = 10LL * 365 * 24 * 3600;
    // The limit is 315,360,000 seconds, ten years of 365 days; a request of exactly that length is
    // accepted. The check protects the deadline computed below.
    if (request.duration_secs > longest_secs)
        return LabStoreError::coded(store::codes::invalid_input, "The session is too long.");
    auto created = TRY(store::create_session(cx.store, {.name = name,
                                                        .mission_id = request.mission_id,
                                                        .duration = request.length,
                                                        .duration_secs = request.duration_secs,
                                                        .status = SessionStatus::Starting,
                                                        .model = cx.settings.model,
                                                        .api_key = request.api_mode,
                                                        .active_manager = "cqro"}));
    // One clock reading serves the start, the heartbeat and the deadline, so the deadline lies
    // exactly the requested length after the start.
    auto now = cx.store.now();
    auto now_text = store::time_text(now);
    auto deadline = store::time_text(now + std::chrono::seconds(request.duration_secs));
    store::SessionPatch patch;
    patch.status = SessionStatus::Running;
    patch.started_at = std::optional<std::string>(now_text);
    patch.deadline_at = std::optional<std::string>(deadline);
    patch.heartbeat_at = std::optional<std::string>(now_text);
    patch.phase = std::optional<std::string>("starting");
    // A fresh checkpoint has to be stored before begin_cycle, which reads the state back from the
    // session row.
    patch.state = core::checkpoint_value(core::SessionState{});
    TRY(store::update_session(cx.store, created.id, patch));
    cx.session_changed(created.id);
    nlohmann::ordered_json detail;
    detail["missionId"] = request.mission_id;
    detail["duration"] = std::string(store::session_length_names[static_cast<int>(request.length)]);
    detail["durationSecs"] = request.duration_secs;
    detail["deadlineAt"] = deadline;
    detail["claudeMode"] = claude_mode_text(request.api_mode);
    detail["model"] = cx.settings.model;
    detail["costNote"] = request.api_mode ? "API-key mode: runs are billed per token (confirmed by the owner)"
                                          : "runs on the Claude subscription; costs shown are API-equivalent estimates";
    auto event = events::for_session("session_started",
                                     fmt::format("Session {} started: {} for {}", created.id, mission->name, label),
                                     created.id);
    core::record_event(cx, events::with_detail(events::with_level(std::move(event), events::EventLevel::Success),
                                               core::sorted(detail)));
    TRY(begin_cycle(cx, created.id));
    // Loaded again because created dates from before the update and the first cycle.
    return store::require_session(cx.store, created.id);
}

// Works from running, waiting or recovering. The wait fields are not touched, so resume_session
// can still see what the session was waiting for.
StoreResult<core::SessionRow> pause_session(CycleContext& cx, std::string_view session_id,
                                            std::optional<std::string> reason) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto status = row.session.status;
    if (status != SessionStatus::Running && status != SessionStatus::Waiting && status != SessionStatus::Recovering)
        return LabStoreError::coded(invalid_state, fmt::format("Session {} is {} and can't be paused.", session_id,
                                                               store::status_text(status)));
    auto state = core::read_checkpoint(row);
    if (state.wrap_up)
        return LabStoreError::coded(invalid_state, fmt::format("Session {} is already wrapping up.", session_id));
    store::SessionPatch patch;
    // Runs before the state is written into the patch, so that anything it changes in the state is
    // saved with the pause.
    core::account_time(cx.store, row, state, patch);
    // Kept in the checkpoint because resume_session treats a billing pause differently from the
    // others.
    state.pause_reason = reason;
    patch.status = SessionStatus::Paused;
    patch.paused_at = std::optional<std::string>(cx.store.now_text());
    std::string phase = "paused";
    std::string title = fmt::format("Session {} paused", session_id);
    // A missing reason equals neither text, so a pause by the owner keeps the plain wording.
    if (reason == "billing") {
        phase = "paused · billing check failed — fix it, then resume";
        title = fmt::format("Session {} paused by Orvo (billing check)", session_id);
    } else if (reason == "recovered") {
        phase = "paused after a restart · resume to continue";
        title = fmt::format("Session {} paused after a restart (auto-resume is off)", session_id);
    }
    patch.phase = std::optional<std::string>(phase);
    patch.state = core::checkpoint_value(state);
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    // The tasks are not changed in the store here; an interrupt with its reason is queued for each
    // running one.
    for (auto const& task : TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Running})))
        cx.out.interrupts.emplace_back(task.id, "The session was paused");
    core::record_event(cx, events::with_level(events::for_session("session_paused", title, session_id),
                                              events::EventLevel::Warning));
    cx.out.roster_changed = true;
    return store::get_session_full(cx.store, session_id);
}

// Gives the paused time back: the deadline moves by the length of the pause. The session then
// either runs or returns to the wait it was in before.
StoreResult<core::SessionRow> resume_session(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    if (row.session.status != SessionStatus::Paused)
        return LabStoreError::coded(invalid_state, fmt::format("Session {} is {}, not paused.", session_id,
                                                               store::status_text(row.session.status)));
    auto state = core::read_checkpoint(row);
    // Has to be taken from the row before the patch clears paused_at.
    auto paused = paused_secs(cx.store, row);
    std::optional<std::string> deadline = row.session.deadline_at;
    // A pause of 1800 seconds moves a deadline of 18:00 to 18:30. A missing deadline stays
    // missing, and one that can't be parsed is kept as it is.
    if (auto at = deadline ? time_text::parse_rfc3339_ms(*deadline) : std::nullopt)
        deadline = time_text::format_rfc3339_ms(*at + paused * 1000);
    // Read before the reason is reset on the next line. After a billing pause any earlier wait is
    // dropped and the session runs again.
    bool billing = state.pause_reason == "billing";
    state.pause_reason.reset();
    state.accounted_at = cx.store.now_text();
    auto wait = row.session.wait_reason;
    bool keeps_waiting = false;
    if (!billing && wait) {
        using store::WaitReason;
        // These waits have no end time to compare with, so they go on whatever the length of the
        // pause.
        if (*wait == WaitReason::Auth || *wait == WaitReason::Runtime || *wait == WaitReason::ModelUnavailable) {
            keeps_waiting = true;
        } else if (*wait == WaitReason::RateLimit && row.session.wait_until) {
            auto until = time_text::parse_rfc3339_ms(*row.session.wait_until);
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(cx.store.now().time_since_epoch()).count();
            // With a limit that lifts at 14:00, resuming at 13:30 keeps waiting, while resuming at
            // 14:00 or later runs. An unreadable time counts as over.
            keeps_waiting = until && *until > now;
        }
    }
    store::SessionPatch patch;
    // Adds up over several pauses: 600 seconds from before and 1800 now make 2400.
    patch.paused_total_secs = row.session.paused_total_secs + paused;
    if (deadline) patch.deadline_at = deadline;
    patch.paused_at = std::optional<std::string>{};
    patch.phase = std::optional<std::string>(fmt::format("cycle {} · resumed", row.session.cycle));
    patch.state = core::checkpoint_value(state);
    // Nothing else is set in this branch, so the stored reason, time and detail of the wait
    // survive.
    if (keeps_waiting) {
        patch.status = SessionStatus::Waiting;
    } else {
        patch.status = SessionStatus::Running;
        // The three wait fields are cleared together, so a running session doesn't keep showing an
        // old wait.
        patch.wait_reason = std::optional<store::WaitReason>{};
        patch.wait_until = std::optional<std::string>{};
        patch.wait_detail = std::optional<std::string>{};
    }
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    // While the session itself still waits, its waiting tasks must stay where they are; they are
    // released only when it runs.
    if (!keeps_waiting) TRY(core::release_waiting_tasks(cx, session_id));
    TRY(core::resume_workflows(cx, session_id));
    auto event = events::for_session(
        "session_resumed",
        fmt::format("Session {} resumed (paused {}, deadline moved by the same)", session_id, core::human_duration(paused)),
        session_id);
    core::record_event(cx, events::with_detail(events::with_level(std::move(event), events::EventLevel::Success),
                                               {{"deadlineAt", deadline ? nlohmann::json(*deadline) : nlohmann::json()},
                                                {"pausedSecs", paused}}));
    cx.out.roster_changed = true;
    return store::get_session_full(cx.store, session_id);
}

// An ended session is refused, but one already wrapping up is returned unchanged, so a second stop
// neither fails nor starts another wrap-up.
StoreResult<store::LabSession> stop_session(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto status = row.session.status;
    if (status == SessionStatus::Completed || status == SessionStatus::Stopped || status == SessionStatus::Failed)
        return LabStoreError::coded(invalid_state, fmt::format("Session {} has already ended ({}).", session_id,
                                                               store::status_text(status)));
    auto state = core::read_checkpoint(row);
    if (state.wrap_up) return require(cx.store, session_id);
    // A paused session is set running first, with the pause added to its total, so that the
    // wrap-up does not begin on a session still marked as paused. Unlike resume_session, this
    // leaves the deadline alone.
    if (status == SessionStatus::Paused) {
        auto paused = paused_secs(cx.store, row);
        state.accounted_at = cx.store.now_text();
        store::SessionPatch patch;
        patch.status = SessionStatus::Running;
        patch.paused_total_secs = row.session.paused_total_secs + paused;
        patch.paused_at = std::optional<std::string>{};
        patch.state = core::checkpoint_value(state);
        TRY(store::update_session(cx.store, session_id, patch));
        cx.session_changed(std::string(session_id));
    }
    TRY(begin_wrap_up(cx, session_id, core::WrapUpReason::Stop, "Stopped by the owner."));
    return require(cx.store, session_id);
}

// Tests the command types in turn and leaves the stop request for last. std::get throws on any
// other type, so a new command needs its own branch above that line.
StoreResult<std::string> run_command(CycleContext& cx, SessionCommand const& command) {
    if (auto const* start = std::get_if<StartRequest>(&command)) return TRY(start_session(cx, *start)).id;
    // The owner's pause carries no reason; the named reasons belong to other callers of
    // pause_session.
    if (auto const* pause = std::get_if<PauseRequest>(&command))
        return TRY(pause_session(cx, pause->session_id, std::nullopt)).session.id;
    if (auto const* resume = std::get_if<ResumeRequest>(&command))
        return TRY(resume_session(cx, resume->session_id)).session.id;
    return TRY(stop_session(cx, std::get<StopRequest>(command).session_id)).id;
}

StoreResult<store::LabSession> replan_and_load(CycleContext& cx, std::string const& session_id) {
    // Planning can change the session, so it comes before the load. If it fails, its error is the
    // answer, although the command itself was carried out earlier.
    TRY(plan_session_steps(cx));
    return require(cx.store, session_id);
}

}  // namespace orvo::lab::orchestrator::session
