// The orchestrator's own statements over lab.db: a session's tasks by status, ending and cancelling
// tasks, a task with its wait and resume columns, creating a session, counting what a session produced
// since a point, clearing the carried-over task list, the runs of a task, every strategy and the filtered
// hypothesis list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/hypotheses.h"
#include "lab/store/runs.h"
#include "lab/store/sessions.h"
#include "lab/store/tasks.h"

namespace orvo::lab::store {

// The meta key of the list of tasks carried over to the next session.
inline constexpr std::string_view carry_over_key = "orchestrator_carry_over";

// A task with the columns LabTask does not carry.
struct TaskRow {
    LabTask task;
    std::optional<WaitReason> wait_reason;
    std::optional<std::string> wait_until;
    std::optional<std::string> claude_session_id;
    std::optional<std::string> next_steps;
    std::string updated_at;
};

// `statuses` is never empty; tasks in insertion order.
StoreResult<std::vector<LabTask>> list_tasks_by_status(LabStore& store, std::optional<std::string_view> session_id,
                                                       std::vector<TaskStatus> const& statuses);
// The first 1,000 queued tasks of a session, highest priority first, then in table order.
StoreResult<std::vector<QueuedTask>> queued_tasks(LabStore& store, std::string_view session_id);
// Marks a queued task running for another attempt started `now`, clearing its end, error, wait and any finish an
// earlier attempt left; the number of rows changed (0 when the task was no longer queued).
StoreResult<std::int64_t> claim_queued_task(LabStore& store, std::string_view task_id, std::string_view now);
// The agent's own finish of a running task, kept in its row (status unchanged) until the orchestrator closes the
// task with it; false when the task is not running.
StoreResult<bool> keep_task_finish(LabStore& store, std::string_view task_id, std::string_view summary,
                                   std::string_view outcome, std::optional<std::string> const& next_steps);
// The finish kept in a running task's row, when there is one.
struct KeptFinish {
    std::string summary;
    std::string outcome;
    std::optional<std::string> next_steps;
};
std::optional<KeptFinish> kept_finish(TaskRow const& row);
// The error of every record a restart finds left running and closes: no engine or agent failed it.
inline constexpr std::string_view closed_by_restart = "Orvo was closed while this was running.";
// The runs left running, in table order; the ids of the experiments and of the backtests left running.
StoreResult<std::vector<LabRun>> running_runs(LabStore& store);
StoreResult<std::vector<std::string>> running_experiment_ids(LabStore& store);
StoreResult<std::vector<std::string>> running_backtest_ids(LabStore& store);
// Marks the backtests left running failed at `now` with `closed_by_restart`; answers their ids.
StoreResult<std::vector<std::string>> close_interrupted_backtests(LabStore& store, std::string const& now);
StoreResult<std::int64_t> cancel_queued_tasks(LabStore& store, std::string_view session_id, std::string_view error);
// Sets the status and `finished_at`; each given text replaces its column, an absent one leaves it.
StoreResult<LabTask> end_task(LabStore& store, std::string_view task_id, TaskStatus status,
                              std::optional<std::string> summary, std::optional<std::string> outcome,
                              std::optional<std::string> error);
StoreResult<TaskRow> get_task_row(LabStore& store, std::string_view task_id);

struct NewSession {
    std::string name;
    std::string mission_id;
    SessionLength duration = SessionLength::OneHour;
    std::int64_t duration_secs = 0;
    SessionStatus status = SessionStatus::Starting;
    std::string model;
    bool api_key = false;
    std::string active_manager;
};
// Puts the session's running tasks back in the queue with their waits cleared, all or none; their ids.
StoreResult<std::vector<std::string>> requeue_running_tasks(LabStore& store, std::string_view session_id);

// Refuses a non-positive duration and, unless the new status is terminal, any active session.
StoreResult<LabSession> create_session(LabStore& store, NewSession const& session);

// The statements that count the new records of a cycle (?1 the session, ?2 the cycle's start), in order.
extern std::array<std::string_view, 8> const cycle_record_statements;
StoreResult<std::int64_t> count_since(LabStore& store, std::string_view session_id, std::string_view since,
                                      std::string_view statement);

// The number of rows deleted, 0 or 1.
StoreResult<std::int64_t> clear_carry_over(LabStore& store);

// Every row of a prepared runs statement; the first step or mapping error ends the walk.
StoreResult<std::vector<LabRun>> collect_runs(Statement& rows);
// A task's runs by attempt, then insertion.
StoreResult<std::vector<LabRun>> list_task_runs(LabStore& store, std::string_view task_id);

struct HypothesisQuery {
    std::optional<HypothesisStatus> status;
    std::optional<std::string> agent_id;
    std::optional<std::string> search;
    std::optional<std::int64_t> limit;
};
StoreResult<std::vector<Hypothesis>> query_hypotheses(LabStore& store, HypothesisQuery const& query);

}  // namespace orvo::lab::store

#include "lab/store/strategies.h"

namespace orvo::lab::store {

struct StrategyPatch {
    std::optional<std::string> name;
    std::optional<StrategyStatus> status;
    std::optional<bool> holdout_ready;
    Nullable<std::string> best_backtest_id;
};
// Every strategy, the last changed first.
StoreResult<std::vector<Strategy>> list_strategies(LabStore& store);
// Writes the set columns with `updated_at`; the strategy read back, or "Strategy {id}" not found.
StoreResult<Strategy> update_strategy_status(LabStore& store, std::string_view id, StrategyPatch const& patch);

}  // namespace orvo::lab::store
