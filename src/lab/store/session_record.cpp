/*
 * Turns a session record into JSON by assigning the keys one after another into an ordered object,
 * so the order of the assignments is the order of the keys in the output. The session writer
 * handles the flat fields itself and calls the smaller writers for the Claude mode, the counters
 * and the usage at the point where their keys belong. Nothing is queried here: the counters and
 * usage must already be filled in, or they go out as zeros.
 */
#include "lab/store/session_record.h"
#include "lab/store/json_values.h"

#include <cmath>
#include <optional>
#include <string>

namespace orvo::lab::store {

using nlohmann::ordered_json;

void write_claude_mode(ordered_json& object, SessionClaudeMode mode) {
    // The enum value is the index into the name table, so Subscription, value 0, writes
    // "subscription".
    object["claudeMode"] = claude_mode_names[static_cast<int>(mode)];
}

// Adds one nested object under a single key and leaves the caller's other keys alone; a "counters"
// key already present is replaced.
void write_counters(ordered_json& object, SessionCounts const& c) {
    ordered_json counters = ordered_json::object();
    counters["tasksDone"] = c.tasks_done;
    counters["tasksFailed"] = c.tasks_failed;
    counters["tasksQueued"] = c.tasks_queued;
    counters["tasksRunning"] = c.tasks_running;
    counters["experiments"] = c.experiments;
    counters["strategiesTested"] = c.strategies_tested;
    counters["hypothesesSubmitted"] = c.hypotheses_submitted;
    counters["hypothesesRejected"] = c.hypotheses_rejected;
    counters["underValidation"] = c.under_validation;
    counters["validatedCandidates"] = c.validated_candidates;
    counters["activeAgents"] = c.active_agents;
    object["counters"] = std::move(counters);
}

void write_usage(ordered_json& object, SessionUsage const& u) {
    ordered_json usage = ordered_json::object();
    // JSON has no notation for NaN or infinity, so such a cost is stored as an explicit null.
    usage["costUsd"] = std::isfinite(u.cost_usd) ? ordered_json(u.cost_usd) : ordered_json(nullptr);
    usage["inputTokens"] = u.input_tokens;
    usage["outputTokens"] = u.output_tokens;
    usage["costIsEstimate"] = u.cost_is_estimate;
    usage["runs"] = u.runs;
    object["usage"] = std::move(usage);
}

ordered_json write_session(LabSession const& s) {
    ordered_json o = ordered_json::object();
    o["id"] = s.id;
    o["name"] = s.name;
    o["missionId"] = s.mission_id;
    o["missionName"] = s.mission_name;
    o["duration"] = session_length_names[static_cast<int>(s.duration)];
    o["durationSecs"] = s.duration_secs;
    o["status"] = status_text(s.status);
    // The reason must be tested before it is dereferenced. Both branches are wrapped in
    // ordered_json because the conditional needs one common type.
    o["waitReason"] = s.wait_reason ? ordered_json(wait_reason_names[static_cast<int>(*s.wait_reason)])
                                    : ordered_json(nullptr);
    o["waitUntil"] = text_or_null(s.wait_until);
    o["waitDetail"] = text_or_null(s.wait_detail);
    o["createdAt"] = s.created_at;
    o["startedAt"] = text_or_null(s.started_at);
    o["deadlineAt"] = text_or_null(s.deadline_at);
    o["endedAt"] = text_or_null(s.ended_at);
    o["pausedTotalSecs"] = s.paused_total_secs;
    o["activeSecs"] = s.active_secs;
    o["waitingSecs"] = s.waiting_secs;
    o["heartbeatAt"] = text_or_null(s.heartbeat_at);
    o["cycle"] = s.cycle;
    o["phase"] = text_or_null(s.phase);
    o["endReason"] = text_or_null(s.end_reason);
    o["reportId"] = text_or_null(s.report_id);
    o["model"] = s.model;
    write_claude_mode(o, s.claude_mode);
    o["activeManager"] = s.active_manager;
    write_counters(o, s.counters);
    write_usage(o, s.usage);
    return o;
}

}  // namespace orvo::lab::store
