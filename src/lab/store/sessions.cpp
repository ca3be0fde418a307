/*
 * Reads and patches research sessions in the lab database. A session row is first mapped by column
 * name, with the mission's name joined in; a second step then runs separate aggregate queries for
 * its counters and its run totals. The single, full and active-list loads all follow that two-step
 * path, and the patch goes through the single load before and after it writes. The group of active
 * statuses is shared by the status test, the active queries and the check that keeps a second
 * session from becoming active.
 */
#include "lab/store/sessions.h"

#include <fmt/core.h>

#include "common/unicode.h"

namespace orvo::lab::store {

// The LEFT JOIN keeps a session whose mission row is gone, and its mission id then stands in as
// the name. The same select is written out again in the two statements below, so a change to the
// columns or the join belongs in all three.
std::string_view const session_select =
    "SELECT s.*, COALESCE(m.name, s.mission_id) AS mission_name\n"
    "     FROM sessions s LEFT JOIN missions m ON m.id = s.mission_id";

namespace {

constexpr std::string_view one_session_sql =
    "SELECT s.*, COALESCE(m.name, s.mission_id) AS mission_name\n"
    "     FROM sessions s LEFT JOIN missions m ON m.id = s.mission_id WHERE s.id = ?1";
// The six placeholders match the six entries of active_statuses; a status added there needs one
// more here and in latest_active_sql. The rowid settles the order of sessions created at the same
// time.
constexpr std::string_view active_sessions_sql =
    "SELECT s.*, COALESCE(m.name, s.mission_id) AS mission_name\n"
    "     FROM sessions s LEFT JOIN missions m ON m.id = s.mission_id WHERE s.status IN (?, ?, ?, ?, ?, ?) "
    "ORDER BY s.created_at DESC, s.rowid DESC";
constexpr std::string_view latest_active_sql =
    "SELECT id FROM sessions WHERE status IN (?, ?, ?, ?, ?, ?) ORDER BY created_at DESC, rowid DESC LIMIT 1";
// One row of eleven counts, read by position, so their order must match the field list in
// session_counts. DISTINCT counts strategies and not backtests: three finished backtests of one
// strategy add 1 to strategies tested. The validated count goes by the strategy's present status,
// so it can change after the session's backtests are done. DISTINCT agent_id also leaves out
// running tasks without an agent.
constexpr std::string_view counts_sql =
    "SELECT\n"
    "(SELECT COUNT(*) FROM tasks WHERE session_id = ?1 AND status = 'done'),\n"
    "(SELECT COUNT(*) FROM tasks WHERE session_id = ?1 AND status = 'failed'),\n"
    "(SELECT COUNT(*) FROM tasks WHERE session_id = ?1 AND status = 'queued'),\n"
    "(SELECT COUNT(*) FROM tasks WHERE session_id = ?1 AND status = 'running'),\n"
    "(SELECT COUNT(*) FROM experiments WHERE session_id = ?1),\n"
    "(SELECT COUNT(DISTINCT strategy_id) FROM backtests WHERE session_id = ?1 AND status = 'done'),\n"
    "(SELECT COUNT(*) FROM hypotheses WHERE session_id = ?1),\n"
    "(SELECT COUNT(*) FROM hypotheses WHERE session_id = ?1 AND status = 'rejected'),\n"
    "(SELECT COUNT(*) FROM hypotheses WHERE session_id = ?1\n"
    "                    AND status IN ('under_criticism', 'needs_revision', 'approved_for_testing', 'tested')),\n"
    "(SELECT COUNT(DISTINCT b.strategy_id) FROM backtests b JOIN strategies s ON s.id = b.strategy_id\n"
    "                    WHERE b.session_id = ?1\n"
    "                    AND s.status IN ('passed_historical_validation', 'paper_trading', 'forward_validated')),\n"
    "(SELECT COUNT(DISTINCT agent_id) FROM tasks WHERE session_id = ?1 AND status = 'running')";
// SUM over no rows is NULL, so COALESCE turns a session without runs into zeros. COUNT needs no
// such help.
constexpr std::string_view totals_sql =
    "SELECT COALESCE(SUM(cost_usd), 0.0), COALESCE(SUM(input_tokens), 0),\n"
    "                    COALESCE(SUM(output_tokens), 0), COUNT(*)\n"
    "             FROM runs WHERE session_id = ?1";

// Completed, Stopped and Failed are left out: those sessions have ended and do not block another
// one.
constexpr SessionStatus active_statuses[] = {SessionStatus::Starting, SessionStatus::Running, SessionStatus::Waiting,
                                             SessionStatus::Paused,   SessionStatus::Stopping, SessionStatus::Recovering};

StoreResult<void> bind_active(Statement& stmt) {
    int index = 0;
    // SQLite numbers parameters from 1, hence the increment before use. The statement must hold no
    // other placeholder ahead of these.
    for (auto status : active_statuses) TRY(stmt.bind(++index, status_text(status)));
    return done();
}

// Nullable has two levels. An empty outer level leaves the column out of the patch, a filled outer
// level with an empty inner one writes NULL, and a filled inner one writes the value. Testing just
// one level would confuse "leave alone" with "clear".
template <class T>
void put(ColumnPatch& patch, Ident column, Nullable<T> const& field) {
    if (field) patch.set(column, *field ? Value::of(**field) : Value::null());
}

}  // namespace

bool is_active(SessionStatus status) {
    for (auto s : active_statuses)
        if (s == status) return true;
    return false;
}

StoreResult<SessionLength> decode_session_length_column(Statement const& row) {
    return enum_column<SessionLength>(row, "duration", session_length_names);
}
StoreResult<SessionStatus> decode_session_status_column(Statement const& row) {
    return enum_column<SessionStatus>(row, "status", session_status_names);
}
// NULL is a normal state here, a session that waits for nothing, so it is checked before the name
// is decoded. A missing column is still an error.
StoreResult<std::optional<WaitReason>> decode_wait_reason_column(Statement const& row) {
    int index = TRY(row.column_index("wait_reason"));
    if (row.is_null(index)) return std::optional<WaitReason>{};
    return std::optional<WaitReason>(TRY(enum_column<WaitReason>(row, "wait_reason", wait_reason_names)));
}
StoreResult<SessionClaudeMode> decode_claude_mode_column(Statement const& row) {
    return enum_column<SessionClaudeMode>(row, "claude_mode", claude_mode_names);
}

// Expects the statement to stand on a row of a select that also yields mission_name, which is not
// a column of sessions but comes from the join. The first column that fails to read ends the
// mapping with its error, so no half-filled record is returned. The counters and usage keep their
// defaults.
StoreResult<LabSession> map_session_row(Statement const& row) {
    LabSession s;
    s.id = TRY(row.text("id"));
    s.name = TRY(row.text("name"));
    s.mission_id = TRY(row.text("mission_id"));
    s.mission_name = TRY(row.text("mission_name"));
    s.duration = TRY(decode_session_length_column(row));
    s.duration_secs = TRY(row.integer("duration_secs"));
    s.status = TRY(decode_session_status_column(row));
    s.wait_reason = TRY(decode_wait_reason_column(row));
    s.wait_until = TRY(row.optional_text("wait_until"));
    s.wait_detail = TRY(row.optional_text("wait_detail"));
    s.created_at = TRY(row.text("created_at"));
    s.started_at = TRY(row.optional_text("started_at"));
    s.deadline_at = TRY(row.optional_text("deadline_at"));
    s.ended_at = TRY(row.optional_text("ended_at"));
    s.paused_total_secs = TRY(row.integer("paused_total_secs"));
    s.active_secs = TRY(row.integer("active_secs"));
    s.waiting_secs = TRY(row.integer("waiting_secs"));
    s.heartbeat_at = TRY(row.optional_text("heartbeat_at"));
    s.cycle = TRY(row.integer("cycle"));
    s.phase = TRY(row.optional_text("phase"));
    s.end_reason = TRY(row.optional_text("end_reason"));
    s.report_id = TRY(row.optional_text("report_id"));
    s.model = TRY(row.text("model"));
    s.claude_mode = TRY(decode_claude_mode_column(row));
    s.active_manager = TRY(row.text("active_manager"));
    return s;
}

// Needs the id and the Claude mode already mapped, since both go into the queries' arguments. It
// runs two queries for each session, so the cost of a list grows with its length.
StoreResult<void> fill_session_figures(LabStore& store, LabSession& session) {
    session.counters = TRY(session_counts(store, session.id));
    session.usage = TRY(session_run_totals(store, session.id, session.claude_mode == SessionClaudeMode::ApiKey));
    return done();
}

StoreResult<std::vector<LabSession>> collect_sessions(Statement& rows) {
    std::vector<LabSession> out;
    while (TRY(rows.step())) out.push_back(TRY(map_session_row(rows)));
    return out;
}

StoreResult<SessionCounts> session_counts(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(counts_sql));
    // All eleven subqueries name the same ?1, so one bind serves them all.
    TRY(stmt.bind(1, id));
    // A SELECT without FROM yields exactly one row even when every count is zero. An empty result
    // therefore means something is wrong and is reported as an error, not as zeros.
    if (!TRY(stmt.step())) return LabStoreError::sqlite("the counters returned no row", 21);
    SessionCounts c;
    // Pairs result column i with the counter it fills: column 0 is tasks done, column 10 is active
    // agents. A new counter needs a subquery, an entry at the same position here and a higher loop
    // bound.
    std::int64_t* fields[] = {&c.tasks_done,          &c.tasks_failed,       &c.tasks_queued,
                              &c.tasks_running,       &c.experiments,        &c.strategies_tested,
                              &c.hypotheses_submitted, &c.hypotheses_rejected, &c.under_validation,
                              &c.validated_candidates, &c.active_agents};
    for (int i = 0; i < 11; ++i) *fields[i] = TRY(stmt.integer_at(i));
    return c;
}

StoreResult<SessionUsage> session_run_totals(LabStore& store, std::string_view id, bool api_key_mode) {
    auto stmt = TRY(store.db().prepare(totals_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::sqlite("the totals returned no row", 21);
    SessionUsage u;
    u.cost_usd = TRY(stmt.real_at(0));
    u.input_tokens = TRY(stmt.integer_at(1));
    u.output_tokens = TRY(stmt.integer_at(2));
    u.runs = TRY(stmt.integer_at(3));
    // With an API key the cost is reported as actual; under a subscription the same sum is marked
    // as an estimate.
    u.cost_is_estimate = !api_key_mode;
    return u;
}

// Selects just the id and reads neither missions nor figures, which makes it lighter than loading
// the active list. No active session is an empty optional, not an error.
StoreResult<std::optional<std::string>> latest_active_session_id(LabStore& store) {
    auto stmt = TRY(store.db().prepare(latest_active_sql));
    TRY(bind_active(stmt));
    if (!TRY(stmt.step())) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(stmt.text_at(0)));
}

StoreResult<std::optional<LabSession>> get_session(LabStore& store, std::string_view id) {
    LabSession session;
    {
        // The inner block ends the statement's life before the figures are queried, so the row's
        // read is not left open behind them. The mapped record owns its texts and outlives the
        // statement.
        auto stmt = TRY(store.db().prepare(one_session_sql));
        TRY(stmt.bind(1, id));
        if (!TRY(stmt.step())) return std::optional<LabSession>{};
        session = TRY(map_session_row(stmt));
    }
    TRY(fill_session_figures(store, session));
    return std::optional<LabSession>(std::move(session));
}

StoreResult<LabSession> require_session(LabStore& store, std::string_view id) {
    auto session = TRY(get_session(store, id));
    // Turns the empty optional of get_session into a not-found error, for callers that cannot go
    // on without the session.
    if (!session) return LabStoreError::not_found(fmt::format("Session {}", id));
    return std::move(*session);
}

// Uses the same select as get_session but also reads the columns that LabSession does not carry.
// They have to be read inside the block, while the statement still stands on the row. A missing
// session is an error here.
StoreResult<FullSession> get_session_full(LabStore& store, std::string_view id) {
    FullSession full;
    {
        auto stmt = TRY(store.db().prepare(one_session_sql));
        TRY(stmt.bind(1, id));
        if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Session {}", id));
        full.session = TRY(map_session_row(stmt));
        full.paused_at = TRY(stmt.optional_text("paused_at"));
        full.idle_cycles = TRY(stmt.integer("idle_cycles"));
        full.state = TRY(json_value_column(stmt, "state"));
        full.updated_at = TRY(stmt.text("updated_at"));
    }
    TRY(fill_session_figures(store, full.session));
    return full;
}

StoreResult<std::vector<LabSession>> list_active_sessions(LabStore& store) {
    std::vector<LabSession> sessions;
    {
        auto stmt = TRY(store.db().cached(active_sessions_sql));
        TRY(bind_active(stmt));
        sessions = TRY(collect_sessions(stmt));
    }
    // Runs after the list statement has gone out of scope. One session whose figures fail makes
    // the whole call fail, so callers never get a partly filled list.
    for (auto& session : sessions) TRY(fill_session_figures(store, session));
    return sessions;
}

// Reports failure as text inside the result and not as a StoreResult, so the steps are checked by
// hand where other functions use TRY. An absent session id, a session row that does not exist and
// a mission that is not found all come back with no mission and no error.
SessionMission session_mission(LabStore& store, std::optional<std::string> const& session_id) {
    if (!session_id) return {};
    std::string mission_id;
    {
        auto stmt = store.db().prepare("SELECT mission_id FROM sessions WHERE id = ?1");
        if (!stmt) return {std::nullopt, stmt.error().detail()};
        if (auto bound = stmt->bind(1, *session_id); !bound) return {std::nullopt, bound.error().detail()};
        auto row = stmt->step();
        if (!row) return {std::nullopt, row.error().detail()};
        if (!*row) return {};
        auto text = stmt->text_at(0);
        if (!text) return {std::nullopt, text.error().detail()};
        // The id is moved into the outer string because the statement ends with this block, before
        // the mission lookup starts.
        mission_id = std::move(*text);
    }
    auto mission = find_mission(store.db(), mission_id);
    if (!mission) return {std::nullopt, mission.error().fmt()};
    return {std::move(*mission), std::nullopt};
}

// Loading, checking, writing and reloading run inside one atomic call, so the check for another
// active session and the write that depends on it belong together. TRY inside the lambda returns
// from the lambda, which hands the error to atomic.
StoreResult<LabSession> update_session(LabStore& store, std::string_view id, SessionPatch const& patch) {
    return atomic(store.db(), [&]() -> StoreResult<LabSession> {
        auto current = TRY(get_session(store, id));
        if (!current) return LabStoreError::not_found(fmt::format("Session {}", id));
        // Checked only when the patch sets an active status. If session A is running, moving A to
        // paused passes because the newest active session is A itself, while setting B to running
        // is refused with A's id and status in the message. A move to completed, stopped or failed
        // skips the check.
        if (patch.status && is_active(*patch.status)) {
            auto active = TRY(list_active_sessions(store));
            if (!active.empty() && active.front().id != current->id)
                return LabStoreError::coded(codes::session_active,
                                            fmt::format("Session {} is still {}.", active.front().id,
                                                        status_text(active.front().status)));
        }
        ColumnPatch columns;
        // Stored without the white space around it; the trimmed view is copied into an owned
        // string first.
        if (patch.name) columns.set("name", Value::of(std::string(unicode::trim_view(*patch.name))));
        if (patch.status) columns.set("status", Value::of(std::string(status_text(*patch.status))));
        // Written out by hand because put passes the value straight to Value::of, while an enum
        // must first become its stored name.
        if (patch.wait_reason)
            columns.set("wait_reason", *patch.wait_reason
                                           ? Value::of(std::string(wait_reason_names[static_cast<int>(**patch.wait_reason)]))
                                           : Value::null());
        put(columns, "wait_until", patch.wait_until);
        put(columns, "wait_detail", patch.wait_detail);
        put(columns, "started_at", patch.started_at);
        put(columns, "deadline_at", patch.deadline_at);
        put(columns, "ended_at", patch.ended_at);
        if (patch.paused_total_secs) columns.set("paused_total_secs", Value::of(*patch.paused_total_secs));
        if (patch.active_secs) columns.set("active_secs", Value::of(*patch.active_secs));
        if (patch.waiting_secs) columns.set("waiting_secs", Value::of(*patch.waiting_secs));
        put(columns, "heartbeat_at", patch.heartbeat_at);
        if (patch.cycle) columns.set("cycle", Value::of(*patch.cycle));
        put(columns, "phase", patch.phase);
        put(columns, "end_reason", patch.end_reason);
        put(columns, "report_id", patch.report_id);
        if (patch.model) columns.set("model", Value::of(*patch.model));
        if (patch.claude_mode)
            columns.set("claude_mode", Value::of(std::string(claude_mode_names[static_cast<int>(*patch.claude_mode)])));
        if (patch.active_manager) columns.set("active_manager", Value::of(*patch.active_manager));
        put(columns, "paused_at", patch.paused_at);
        if (patch.idle_cycles) columns.set("idle_cycles", Value::of(*patch.idle_cycles));
        // If the state cannot be turned into text, the function returns here, before the update
        // has run.
        if (patch.state) columns.set("state", Value::of(TRY(compact_json(*patch.state))));
        // updated_at is added only when something else changes. A patch without fields writes
        // nothing, keeps the old time and still returns the current record.
        if (!columns.empty()) {
            columns.set("updated_at", Value::of(store.now_text()));
            TRY(update_columns_by_id(store.db(), columns, "sessions", id));
        }
        // Read again so that the caller gets what the table now holds, including a joined mission
        // name and fresh figures, and not a merge made in memory.
        auto updated = TRY(get_session(store, id));
        if (!updated) return LabStoreError::not_found(fmt::format("Session {}", id));
        return std::move(*updated);
    });
}

}  // namespace orvo::lab::store
