// Research sessions in `sessions`: the records with their counters and usage, the active-session
// queries, the full load for the orchestrator, the mission of a session, and the atomic session patch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/missions.h"
#include "lab/store/store.h"
#include "lab/store/tasks.h"

namespace orvo::lab::store {

// The enumerators and the names below them are matched by position, here and for the other three
// enums. Insert or reorder in both at once: a value added in the middle of one alone would shift
// every later name.
enum class SessionLength { OneHour, FiveHours, TenHours, TwentyFiveHours, FiveDays, Test };
inline constexpr std::string_view session_length_names[] = {"1h", "5h", "10h", "25h", "5d", "test"};
// Six of these count as active; Completed, Stopped and Failed do not. The names are also the text
// stored in the status column and sent to the UI.
enum class SessionStatus { Starting, Running, Waiting, Paused, Stopping, Completed, Stopped, Failed, Recovering };
inline constexpr std::string_view session_status_names[] = {"starting",  "running", "waiting", "paused",    "stopping",
                                                            "completed", "stopped", "failed",  "recovering"};
// There is no enumerator for "not waiting"; that is an empty optional in the records and NULL in
// the table.
enum class WaitReason { RateLimit, Auth, Permission, Data, Runtime, ModelUnavailable };
inline constexpr std::string_view wait_reason_names[] = {"rate_limit", "auth",    "permission",
                                                         "data",       "runtime", "model_unavailable"};
enum class SessionClaudeMode { Subscription, ApiKey };
inline constexpr std::string_view claude_mode_names[] = {"subscription", "apiKey"};

// Indexes the table without a range check, so the value must be one of the enumerators.
inline std::string_view status_text(SessionStatus s) { return session_status_names[static_cast<int>(s)]; }
bool is_active(SessionStatus status);

// Computed from the other tables at each load and not stored with the session, so a patch has no
// fields for them.
struct SessionCounts {
    std::int64_t tasks_done = 0;
    std::int64_t tasks_failed = 0;
    std::int64_t tasks_queued = 0;
    std::int64_t tasks_running = 0;
    std::int64_t experiments = 0;
    std::int64_t strategies_tested = 0;
    std::int64_t hypotheses_submitted = 0;
    std::int64_t hypotheses_rejected = 0;
    // Hypotheses that are under criticism, need revision, are approved for testing or have been
    // tested.
    std::int64_t under_validation = 0;
    // Distinct strategies backtested in the session that have since reached historical validation,
    // paper trading or forward validation.
    std::int64_t validated_candidates = 0;
    std::int64_t active_agents = 0;
    friend bool operator==(SessionCounts const&, SessionCounts const&) = default;
};

// Sums over the session's runs; a session without runs has zeros throughout.
struct SessionUsage {
    double cost_usd = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    bool cost_is_estimate = false;
    std::int64_t runs = 0;
};

// Holds what the UI is sent. The defaults of the enum fields are placeholders until a row is
// mapped, so a default-made record does not describe a real session.
struct LabSession {
    std::string id;
    std::string name;
    std::string mission_id;
    // The mission id when the mission has no row or no name.
    std::string mission_name;
    SessionLength duration = SessionLength::OneHour;
    std::int64_t duration_secs = 0;
    SessionStatus status = SessionStatus::Starting;
    std::optional<WaitReason> wait_reason;
    std::optional<std::string> wait_until;
    std::optional<std::string> wait_detail;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> deadline_at;
    std::optional<std::string> ended_at;
    std::int64_t paused_total_secs = 0;
    std::int64_t active_secs = 0;
    std::int64_t waiting_secs = 0;
    std::optional<std::string> heartbeat_at;
    std::int64_t cycle = 0;
    std::optional<std::string> phase;
    std::optional<std::string> end_reason;
    std::optional<std::string> report_id;
    std::string model;
    SessionClaudeMode claude_mode = SessionClaudeMode::Subscription;
    std::string active_manager;
    SessionCounts counters;
    SessionUsage usage;
};

// Adds to the session the columns that write_session does not send out.
struct FullSession {
    LabSession session;
    std::optional<std::string> paused_at;
    std::int64_t idle_cycles = 0;
    nlohmann::json state;
    std::string updated_at;
};

// An empty field leaves its column as it is. Plain optionals can set a value but not clear it; the
// Nullable ones can also write NULL. To end a wait, for example, set wait_reason to a filled
// Nullable with nothing inside.
struct SessionPatch {
    std::optional<std::string> name;
    std::optional<SessionStatus> status;
    Nullable<WaitReason> wait_reason;
    Nullable<std::string> wait_until;
    Nullable<std::string> wait_detail;
    Nullable<std::string> started_at;
    Nullable<std::string> deadline_at;
    Nullable<std::string> ended_at;
    std::optional<std::int64_t> paused_total_secs;
    std::optional<std::int64_t> active_secs;
    std::optional<std::int64_t> waiting_secs;
    Nullable<std::string> heartbeat_at;
    std::optional<std::int64_t> cycle;
    Nullable<std::string> phase;
    Nullable<std::string> end_reason;
    Nullable<std::string> report_id;
    std::optional<std::string> model;
    std::optional<SessionClaudeMode> claude_mode;
    std::optional<std::string> active_manager;
    Nullable<std::string> paused_at;
    std::optional<std::int64_t> idle_cycles;
    std::optional<nlohmann::json> state;
};

// The session select every session read starts from.
extern std::string_view const session_select;

// When several sessions are active, the one created last wins, and of two created at the same time
// the one with the higher rowid.
StoreResult<std::optional<std::string>> latest_active_session_id(LabStore& store);
StoreResult<std::optional<LabSession>> get_session(LabStore& store, std::string_view id);
// Fails with not-found where get_session returns an empty optional.
StoreResult<LabSession> require_session(LabStore& store, std::string_view id);
StoreResult<FullSession> get_session_full(LabStore& store, std::string_view id);
// Newest first, with counters and usage filled in.
StoreResult<std::vector<LabSession>> list_active_sessions(LabStore& store);
// Rows of a started session select, counters and usage left at zero.
StoreResult<std::vector<LabSession>> collect_sessions(Statement& rows);
StoreResult<LabSession> map_session_row(Statement const& row);
// Fills the session's counters and usage.
StoreResult<void> fill_session_figures(LabStore& store, LabSession& session);
StoreResult<SessionCounts> session_counts(LabStore& store, std::string_view id);
// The flag does not change the sums; it only decides whether the cost is marked as an estimate.
StoreResult<SessionUsage> session_run_totals(LabStore& store, std::string_view id, bool api_key_mode);
// The mission of a session, none without a session, a session row or a mission row; an error text.
struct SessionMission {
    // When both are empty there was simply nothing to find; when error is set, the mission is
    // empty.
    std::optional<Mission> mission;
    std::optional<std::string> error;
};
SessionMission session_mission(LabStore& store, std::optional<std::string> const& session_id);
// Returns the session as it stands after the patch. It fails if the session does not exist, or if
// the patch would make it active while another session already is the newest active one.
StoreResult<LabSession> update_session(LabStore& store, std::string_view id, SessionPatch const& patch);

// Each decoder reads a fixed column name, so the row's select must yield that column under the
// same name.
StoreResult<SessionLength> decode_session_length_column(Statement const& row);
StoreResult<SessionStatus> decode_session_status_column(Statement const& row);
StoreResult<std::optional<WaitReason>> decode_wait_reason_column(Statement const& row);
StoreResult<SessionClaudeMode> decode_claude_mode_column(Statement const& row);

}  // namespace orvo::lab::store
