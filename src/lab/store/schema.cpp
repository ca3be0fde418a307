/*
 * Brings a lab.db to the schema this program works with each time it is opened. migrate makes sure
 * the meta table exists, reads the stored version, refuses a file that is too new and builds all
 * version 1 tables in an empty one. It then applies, whatever the version, the additions that are
 * written to be repeatable: later indexes and tables, and the verdict_rule column with its values.
 * The order matters, because each step names tables or columns that an earlier one created.
 */
#include "lab/store/schema.h"

#include <fmt/core.h>

#include "lab/store/backtests.h"
#include "lab/store/store.h"
#include "common/log.h"

namespace orvo::lab::store::schema {

// Kept apart from the version 1 script because it has to run before the version is known. IF NOT
// EXISTS makes it harmless on a file that already has the table, so migrate can run it at every
// open.
std::string_view const meta_statement = R"(CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
) STRICT)";

// Runs only on a file at version 0, so a column added to this text would reach new files and no
// existing ones. Plain CREATE TABLE makes a second run fail instead of passing over existing
// tables. Other code leans on its defaults: insert_running_run leaves out the spend columns of
// runs, and add_task_usage adds to the totals in tasks, where a NULL would stay NULL after any
// addition. The UNIQUE pairs allow one row for each version number of a strategy and one audit of
// each kind for a backtest.
std::string_view const version_1_script = R"(
CREATE TABLE counters (
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL
) STRICT;

CREATE TABLE missions (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    objective TEXT NOT NULL,
    markets TEXT NOT NULL,
    objectives TEXT NOT NULL,
    holdout_start TEXT,
    definition TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
) STRICT;

-- Dynamic agents only; built-ins come from the definition files (registry).
CREATE TABLE agents (
    id TEXT PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL,
    department TEXT NOT NULL,
    role TEXT NOT NULL,
    reports_to TEXT,
    critic_of TEXT,
    model TEXT,
    effort TEXT,
    profiles TEXT NOT NULL,
    system_prompt TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_reason TEXT NOT NULL,
    session_id TEXT,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    mission_id TEXT NOT NULL,
    duration TEXT NOT NULL,
    duration_secs INTEGER NOT NULL,
    status TEXT NOT NULL,
    wait_reason TEXT,
    wait_until TEXT,
    wait_detail TEXT,
    created_at TEXT NOT NULL,
    started_at TEXT,
    deadline_at TEXT,
    ended_at TEXT,
    paused_total_secs INTEGER NOT NULL DEFAULT 0,
    active_secs INTEGER NOT NULL DEFAULT 0,
    waiting_secs INTEGER NOT NULL DEFAULT 0,
    heartbeat_at TEXT,
    cycle INTEGER NOT NULL DEFAULT 0,
    phase TEXT,
    end_reason TEXT,
    report_id TEXT,
    model TEXT NOT NULL,
    claude_mode TEXT NOT NULL,
    active_manager TEXT NOT NULL,
    paused_at TEXT,
    idle_cycles INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL DEFAULT '{}',
    updated_at TEXT NOT NULL
) STRICT;
CREATE INDEX sessions_status ON sessions(status);

CREATE TABLE tasks (
    id TEXT PRIMARY KEY,
    session_id TEXT REFERENCES sessions(id),
    cycle INTEGER NOT NULL DEFAULT 0,
    parent_id TEXT,
    agent_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    instructions TEXT NOT NULL,
    refs TEXT NOT NULL DEFAULT '{}',
    status TEXT NOT NULL,
    priority INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    created_by TEXT,
    created_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT,
    summary TEXT,
    outcome TEXT,
    error TEXT,
    tool_calls INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    wait_reason TEXT,
    wait_until TEXT,
    claude_session_id TEXT,
    next_steps TEXT,
    updated_at TEXT NOT NULL
) STRICT;
CREATE INDEX tasks_session_status ON tasks(session_id, status);
CREATE INDEX tasks_agent_status ON tasks(agent_id, status);
CREATE INDEX tasks_status_priority ON tasks(status, priority);
CREATE INDEX tasks_parent ON tasks(parent_id);

CREATE TABLE runs (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks(id),
    session_id TEXT,
    agent_id TEXT NOT NULL,
    attempt INTEGER NOT NULL,
    status TEXT NOT NULL,
    model TEXT,
    effort TEXT,
    claude_session_id TEXT,
    api_key_source TEXT,
    workdir TEXT,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    exit_code INTEGER,
    outcome TEXT,
    error TEXT,
    tool_calls INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER,
    mcp_servers TEXT,
    updated_at TEXT NOT NULL
) STRICT;
CREATE INDEX runs_task ON runs(task_id);
CREATE INDEX runs_session ON runs(session_id);

-- Append-only activity log (lab://event).
CREATE TABLE events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts TEXT NOT NULL,
    session_id TEXT,
    task_id TEXT,
    agent_id TEXT,
    kind TEXT NOT NULL,
    level TEXT NOT NULL,
    title TEXT NOT NULL,
    detail TEXT,
    refs TEXT
) STRICT;
CREATE INDEX events_session ON events(session_id, id);
CREATE INDEX events_agent ON events(agent_id, id);
CREATE INDEX events_task ON events(task_id, id);
CREATE INDEX events_kind ON events(kind, id);

CREATE TABLE hypotheses (
    id TEXT PRIMARY KEY,
    session_id TEXT,
    task_id TEXT,
    author_agent TEXT NOT NULL,
    critic_agent TEXT,
    department TEXT NOT NULL,
    title TEXT NOT NULL,
    markets TEXT NOT NULL,
    signal_name TEXT NOT NULL,
    rationale TEXT NOT NULL,
    data_sources TEXT NOT NULL,
    calculation TEXT NOT NULL,
    availability TEXT NOT NULL,
    expected_use TEXT NOT NULL,
    limitations TEXT NOT NULL,
    test_design TEXT NOT NULL,
    uncertainty TEXT NOT NULL,
    evidence TEXT NOT NULL,
    status TEXT NOT NULL,
    parent_id TEXT REFERENCES hypotheses(id),
    revision INTEGER NOT NULL DEFAULT 0,
    strategy_version_id TEXT,
    final_verdict TEXT,
    author_statement TEXT,
    critic_statement TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
) STRICT;
CREATE INDEX hypotheses_status ON hypotheses(status);
CREATE INDEX hypotheses_author ON hypotheses(author_agent);
CREATE INDEX hypotheses_critic ON hypotheses(critic_agent);
CREATE INDEX hypotheses_parent ON hypotheses(parent_id);
CREATE INDEX hypotheses_session ON hypotheses(session_id);

CREATE TABLE reviews (
    id TEXT PRIMARY KEY,
    hypothesis_id TEXT NOT NULL REFERENCES hypotheses(id),
    reviewer_agent TEXT NOT NULL,
    round INTEGER NOT NULL,
    verdict TEXT NOT NULL,
    summary TEXT NOT NULL,
    independent_checks TEXT NOT NULL,
    session_id TEXT,
    task_id TEXT,
    created_at TEXT NOT NULL
) STRICT;
CREATE INDEX reviews_hypothesis ON reviews(hypothesis_id);
CREATE INDEX reviews_reviewer ON reviews(reviewer_agent);

CREATE TABLE objections (
    id TEXT PRIMARY KEY,
    hypothesis_id TEXT NOT NULL REFERENCES hypotheses(id),
    review_id TEXT NOT NULL REFERENCES reviews(id),
    severity TEXT NOT NULL,
    category TEXT NOT NULL,
    text TEXT NOT NULL,
    evidence TEXT NOT NULL,
    status TEXT NOT NULL,
    author_response TEXT,
    response_evidence TEXT,
    resolution_note TEXT,
    -- 'author' (claimed in a revision) | 'critic' (confirmed on re-review)
    resolved_by TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
) STRICT;
CREATE INDEX objections_hypothesis ON objections(hypothesis_id, severity, status);

CREATE TABLE decisions (
    id TEXT PRIMARY KEY,
    session_id TEXT,
    task_id TEXT,
    agent_id TEXT NOT NULL,
    subject_kind TEXT NOT NULL,
    subject_id TEXT,
    title TEXT NOT NULL,
    decision TEXT NOT NULL,
    rationale TEXT NOT NULL,
    created_at TEXT NOT NULL
) STRICT;
CREATE INDEX decisions_subject ON decisions(subject_kind, subject_id);
CREATE INDEX decisions_session ON decisions(session_id);
CREATE INDEX decisions_agent ON decisions(agent_id);

CREATE TABLE kb_entries (
    id TEXT PRIMARY KEY,
    session_id TEXT,
    task_id TEXT,
    agent_id TEXT,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    refs TEXT,
    created_at TEXT NOT NULL
) STRICT;
CREATE INDEX kb_kind ON kb_entries(kind);
CREATE INDEX kb_agent ON kb_entries(agent_id);
CREATE INDEX kb_session ON kb_entries(session_id);

CREATE TABLE experiments (
    id TEXT PRIMARY KEY,
    session_id TEXT,
    task_id TEXT,
    agent_id TEXT,
    kind TEXT NOT NULL,
    purpose TEXT,
    params TEXT NOT NULL,
    data_versions TEXT NOT NULL DEFAULT '{}',
    code_version TEXT,
    status TEXT NOT NULL,
    summary TEXT,
    is_trial INTEGER NOT NULL DEFAULT 0,
    n_variants INTEGER NOT NULL DEFAULT 0,
    trial_sharpe REAL,
    error TEXT,
    artifact_dir TEXT,
    warnings TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    finished_at TEXT,
    duration_ms INTEGER
) STRICT;
CREATE INDEX experiments_agent ON experiments(agent_id);
CREATE INDEX experiments_session ON experiments(session_id);
CREATE INDEX experiments_kind ON experiments(kind);

CREATE TABLE strategies (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_by TEXT NOT NULL,
    status TEXT NOT NULL,
    current_version_id TEXT,
    current_version INTEGER NOT NULL DEFAULT 0,
    holdout_ready INTEGER NOT NULL DEFAULT 0,
    best_backtest_id TEXT,
    session_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
) STRICT;
CREATE INDEX strategies_status ON strategies(status);

CREATE TABLE strategy_versions (
    id TEXT PRIMARY KEY,
    strategy_id TEXT NOT NULL REFERENCES strategies(id),
    version INTEGER NOT NULL,
    spec TEXT NOT NULL,
    spec_hash TEXT NOT NULL,
    provenance TEXT NOT NULL,
    hypotheses TEXT NOT NULL,
    change_note TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    frozen INTEGER NOT NULL DEFAULT 0,
    frozen_at TEXT,
    UNIQUE (strategy_id, version)
) STRICT;

CREATE TABLE backtests (
    id TEXT PRIMARY KEY,
    strategy_version_id TEXT NOT NULL REFERENCES strategy_versions(id),
    strategy_id TEXT NOT NULL REFERENCES strategies(id),
    session_id TEXT,
    task_id TEXT,
    mode TEXT NOT NULL,
    status TEXT NOT NULL,
    verdict TEXT NOT NULL,
    verdict_reason TEXT,
    period_start TEXT,
    period_end TEXT,
    headline TEXT,
    segments TEXT,
    data_versions TEXT NOT NULL DEFAULT '{}',
    code_version TEXT,
    costs TEXT NOT NULL DEFAULT '{}',
    plan TEXT NOT NULL DEFAULT '{}',
    objective TEXT,
    report TEXT,
    report_notes TEXT,
    artifact_dir TEXT,
    has_results INTEGER NOT NULL DEFAULT 0,
    trial_sharpe REAL,
    warnings TEXT NOT NULL DEFAULT '[]',
    error TEXT,
    created_at TEXT NOT NULL,
    finished_at TEXT,
    updated_at TEXT NOT NULL
) STRICT;
CREATE INDEX backtests_strategy ON backtests(strategy_id);
CREATE INDEX backtests_version ON backtests(strategy_version_id);
CREATE INDEX backtests_verdict ON backtests(verdict);
CREATE INDEX backtests_session ON backtests(session_id);

CREATE TABLE audits (
    id TEXT PRIMARY KEY,
    backtest_id TEXT NOT NULL REFERENCES backtests(id),
    auditor_agent TEXT NOT NULL,
    kind TEXT NOT NULL,
    automated_verdict TEXT,
    automated TEXT NOT NULL DEFAULT '[]',
    automated_summary TEXT,
    verdict TEXT,
    findings TEXT NOT NULL DEFAULT '[]',
    summary TEXT,
    session_id TEXT,
    task_id TEXT,
    created_at TEXT NOT NULL,
    submitted_at TEXT,
    UNIQUE (backtest_id, kind)
) STRICT;

-- Multiple-testing ledger (Deflated Sharpe, PBO; §3.9).
CREATE TABLE trials (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    family TEXT NOT NULL,
    source_kind TEXT NOT NULL,
    source_id TEXT NOT NULL,
    n_variants INTEGER NOT NULL DEFAULT 1,
    sharpe REAL,
    mission_id TEXT,
    session_id TEXT,
    created_at TEXT NOT NULL
) STRICT;
CREATE INDEX trials_family ON trials(family);
CREATE INDEX trials_mission ON trials(mission_id);

CREATE TABLE data_syncs (
    id TEXT PRIMARY KEY,
    source TEXT NOT NULL,
    status TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    requests INTEGER NOT NULL DEFAULT 0,
    rows INTEGER NOT NULL DEFAULT 0,
    datasets TEXT NOT NULL DEFAULT '[]',
    warnings TEXT NOT NULL DEFAULT '[]',
    error TEXT,
    triggered_by TEXT NOT NULL,
    params TEXT NOT NULL DEFAULT '{}',
    session_id TEXT,
    task_id TEXT
) STRICT;
CREATE INDEX data_syncs_source ON data_syncs(source, status);
)";

// Indexes and tables added after version 1 shipped. They change no table of version 1, so a lab.db of any
// version gets them when it is opened and an older Orvo still reads the file.
constexpr char const* later_additions = R"(
CREATE INDEX IF NOT EXISTS backtests_task ON backtests(task_id);

-- The variants behind the trials: each variant of a family once, with the trial that first tried it.
CREATE TABLE IF NOT EXISTS trial_variants (
    family TEXT NOT NULL,
    variant TEXT NOT NULL,
    trial_id INTEGER NOT NULL REFERENCES trials(id),
    PRIMARY KEY (family, variant)
) STRICT, WITHOUT ROWID;

-- The annualised Sharpe ratio (null when it has none) of each variant a trial tried first, where the trial
-- named them.
CREATE TABLE IF NOT EXISTS trial_variant_sharpes (
    trial_id INTEGER NOT NULL REFERENCES trials(id),
    variant TEXT NOT NULL,
    sharpe REAL,
    PRIMARY KEY (trial_id, variant)
) STRICT, WITHOUT ROWID;
)";

namespace {

// The rule behind each verdict settled before the rule was kept with it, read from the verdict's own reason; a
// cost-stress run takes its main run's. Runs at every open, so a verdict an older Orvo settled gets one too.
constexpr char const* settled_rules = R"(
UPDATE backtests SET verdict_rule = CASE
    WHEN verdict = 'invalid' THEN 'invalid'
    WHEN verdict = 'failed' AND verdict_reason LIKE 'Failed on the final holdout%' THEN 'holdout_failed'
    WHEN verdict = 'failed' THEN 'failed'
    WHEN verdict = 'inconclusive' AND verdict_reason LIKE 'Inconclusive: a research-mode run%' THEN 'research_mode'
    WHEN verdict = 'inconclusive' AND verdict_reason LIKE '%but no cost-stress run%' THEN 'no_cost_stress'
    WHEN verdict = 'inconclusive' THEN 'weak_statistics'
    WHEN verdict = 'passed' AND mode = 'final_holdout' THEN 'holdout_passed'
    WHEN verdict = 'passed' THEN 'passed'
    END
 WHERE verdict <> 'pending' AND verdict_rule IS NULL
   AND COALESCE(verdict_reason, '') NOT LIKE 'The cost-stress run of %')";

// Gives backtests the verdict_rule column if it lacks it, then fills it for settled rows in two
// passes: first from each row's own verdict and reason, then for rows still empty from the run
// they belong to. Both passes touch only rows whose rule is NULL, so a rule that is already stored
// is never overwritten and repeating the work at the next open changes nothing that is done.
// Pending rows are left alone until they have a verdict.
StoreResult<void> add_verdict_rules(LabStore& store) {
    auto& db = store.db();
    // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, so the
    // table's column list is asked first. The count is 1 when the column is there and 0 when it is
    // not.
    auto has = TRY(db.prepare("SELECT COUNT(*) FROM pragma_table_info('backtests') WHERE name = 'verdict_rule'"));
    if (!TRY(has.step())) return LabStoreError::sqlite("query returned no rows", 101);
    // A new file takes this path as well, since the version 1 script creates backtests without the
    // column. It is added without NOT NULL or a default, so existing rows start at NULL, which is
    // the mark both updates look for.
    if (TRY(has.integer_at(0)) == 0) TRY(db.exec("ALTER TABLE backtests ADD COLUMN verdict_rule TEXT"));
    // The first matching CASE arm wins, so the arms that test the reason or the mode must stay
    // above the general arm for the same verdict. A failed run whose reason starts with "Failed on
    // the final holdout" becomes holdout_failed; one with another reason, or none, falls through
    // to failed. A verdict that no arm names gets NULL and is looked at again at the next open.
    // COALESCE keeps rows without a reason in the update, because NULL NOT LIKE gives NULL and
    // would drop them.
    TRY(db.exec(settled_rules));
    // Must follow the first update, because it copies the rule that update may just have written:
    // a main run that passed outside the final holdout gets passed there, and its cost-stress run
    // then takes passed here. In the other order it would copy NULL and stay empty until the next
    // open. cost_stress_of supplies the SQL for the id to look up; if no row has that id, the
    // subquery gives NULL and the rule stays unset. The text is built once, on the first call, and
    // reused.
    static std::string const stress = fmt::format(
        "UPDATE backtests AS b SET verdict_rule = (SELECT m.verdict_rule FROM backtests m WHERE m.id = ({})) "
        "WHERE b.verdict <> 'pending' AND b.verdict_rule IS NULL",
        cost_stress_of);
    return db.exec(stress);
}

}  // namespace

// Meant to be called at every open, not just the first: on a file that is up to date it finds the
// tables in place and only fills in verdict rules that are still missing. Any failing step returns
// its error at once and the later steps do not run, so the caller must not go on as if the schema
// were complete.
StoreResult<void> migrate(LabStore& store) {
    auto& db = store.db();
    TRY(db.exec(meta_statement));
    auto version = TRY(read_schema_version(db));
    // Checked before any lab table is created or changed, so a file from a newer program is
    // refused with its records as they were. An equal version passes: with current_version at 1, a
    // file at 1 goes on and a file at 2 is refused.
    if (version > current_version)
        return LabStoreError::coded(codes::lab_db_newer,
                                    fmt::format("lab.db uses schema version {}, but this Orvo only knows version {}. "
                                                "Update Orvo to open the Trading lab.",
                                                version, current_version));
    if (version == 0) {
        // The tables and the version number belong in one atomic step. If the tables were kept
        // without the number, the next open would read 0 again, rerun the script and fail on the
        // first table that already exists; if the number were kept without the tables, the script
        // would never run.
        TRY(atomic(db, [&]() -> StoreResult<void> {
            TRY(db.exec(version_1_script));
            return meta_put(store, "schema_version", std::to_string(current_version));
        }));
        // Reached only when the step above succeeded, so the log does not report a schema that was
        // not created.
        log::info(log_target, "lab.db migrated to schema version {}", current_version);
    }
    // Has to follow the script, because the index is on backtests, which a new file does not have
    // before it. Each statement carries IF NOT EXISTS, so a run that stopped halfway is completed
    // at the next open. A changed definition of a table listed there would not reach files that
    // already have that table.
    TRY(db.exec(later_additions));
    // The column and both updates go through one atomic call, so a failure in the second update
    // does not leave main runs with rules and their cost-stress runs without.
    return atomic(db, [&] { return add_verdict_rules(store); });
}

}  // namespace orvo::lab::store::schema
