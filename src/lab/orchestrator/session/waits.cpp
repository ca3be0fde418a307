/*
 * Puts a session into a wait and tells the owner about it. enter_wait first rejects sessions that
 * must not wait and repeats of the same wait, then saves the status, reason, time limit and phase
 * text together with the checkpoint. After that it records a warning event and, for reasons the
 * owner can act on, adds a notice. The two helpers turn the reason into the phase text and the
 * notice text.
 */
#include <fmt/chrono.h>
#include <fmt/core.h>

#include "common/time_text.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/session/session.h"

namespace orvo::lab::orchestrator::session {

using store::SessionStatus;
using store::StoreResult;
using store::WaitReason;

namespace {

std::string wait_phase(WaitReason reason, std::optional<std::string> const& until) {
    switch (reason) {
    case WaitReason::RateLimit: {
        std::string phase = "waiting · Claude usage limit";
        // The time is added only if it is present and parses; otherwise the plain text remains.
        // Any offset is converted to UTC and seconds are dropped, so 15:04:30+02:00 reads 13:04
        // UTC.
        if (auto ms = until ? time_text::parse_rfc3339_ms(*until) : std::nullopt) {
            auto when = std::chrono::sys_seconds(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(*ms)));
            phase += fmt::format(" until {:%Y-%m-%d %H:%M} UTC", when);
        }
        return phase;
    }
    case WaitReason::Auth: return "waiting · Claude sign-in needed";
    case WaitReason::Permission: return "waiting · permission";
    case WaitReason::Data: return "waiting · data";
    case WaitReason::Runtime: return "waiting · research runtime not ready";
    case WaitReason::ModelUnavailable: break;
    }
    return "waiting · model unavailable (change it in the lab settings)";
}

// Rate limit, permission and data waits give no notice; they are still visible through the event
// and the phase.
std::optional<std::string> wait_notice(WaitReason reason) {
    switch (reason) {
    case WaitReason::Auth:
        return "Orvo research needs you: sign in to Claude (Settings → Claude). The session waits until then.";
    case WaitReason::Runtime:
        return "Orvo research is waiting: the Python research runtime is not ready (Trading → Data Sources).";
    case WaitReason::ModelUnavailable:
        return "Orvo research is blocked: the configured model is not available. Change it in the Trading lab settings.";
    default: return std::nullopt;
    }
}

}  // namespace

StoreResult<void> enter_wait(CycleContext& cx, std::string_view session_id, WaitReason reason,
                             std::optional<std::string> wait_until, std::string detail) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto status = row.session.status;
    // A paused session stays paused and an ended one stays ended.
    if (status == SessionStatus::Paused || status == SessionStatus::Completed || status == SessionStatus::Stopped ||
        status == SessionStatus::Failed)
        return store::done();
    // The detail is not compared: new wording alone changes nothing, while another reason or time
    // limit is saved and announced as a new wait.
    if (status == SessionStatus::Waiting && row.session.wait_reason == reason && row.session.wait_until == wait_until)
        return store::done();
    auto state = core::read_checkpoint(row);
    store::SessionPatch patch;
    core::account_time(cx.store, row, state, patch);
    // For waits other than a usage limit, the start of the wait counts as the latest recheck;
    // recheck later moves this time forward.
    if (reason != WaitReason::RateLimit) state.last_recheck_at = cx.store.now_text();
    patch.status = SessionStatus::Waiting;
    patch.wait_reason = std::optional<WaitReason>(reason);
    // Passing an empty time also clears a limit left from an earlier wait.
    patch.wait_until = wait_until;
    patch.wait_detail = std::optional<std::string>(detail);
    patch.phase = std::optional<std::string>(wait_phase(reason, wait_until));
    TRY(core::save_checkpoint(cx, session_id, std::move(patch), state));

    // The enum value is the index, so wait_reason_names must keep the order of the enumerators.
    auto reason_name = std::string(store::wait_reason_names[static_cast<int>(reason)]);
    auto event = events::with_level(
        events::for_session("session_waiting", fmt::format("Research is waiting: {}", detail), session_id),
        events::EventLevel::Warning);
    core::record_event(cx, events::with_detail(std::move(event),
                                               {{"reason", reason_name},
                                                {"until", wait_until ? nlohmann::json(*wait_until) : nullptr}}));
    if (auto body = wait_notice(reason)) cx.out.notices.emplace_back("Orvo research is waiting", std::move(*body));
    cx.out.roster_changed = true;
    return store::done();
}

}  // namespace orvo::lab::orchestrator::session
