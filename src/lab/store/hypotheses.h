// Hypotheses in `hypotheses`: the record with its live counts of open critical and major objections, the
// insert, look-ups, the patch, closing the open objections, children, the closing statements, and the
// status and uncertainty texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lab/store/agents.h"
#include "lab/store/record_fields.h"
#include "lab/store/store.h"
#include "lab/store/tasks.h"

namespace orvo::lab::store {

enum class HypothesisStatus {
    Proposed,
    Researching,
    UnderCriticism,
    NeedsRevision,
    Rejected,
    ApprovedForTesting,
    Tested,
    Validated,
    Inconclusive
};
inline constexpr std::string_view hypothesis_status_names[] = {
    "proposed", "researching",          "under_criticism", "needs_revision", "rejected",
    "approved_for_testing", "tested", "validated",       "inconclusive"};
enum class Uncertainty { Low, Medium, High };
inline constexpr std::string_view uncertainty_names[] = {"low", "medium", "high"};
// The revision rounds a hypothesis may have; its `revision` counts the rounds used.
inline constexpr std::int64_t revision_rounds = 2;

inline std::string_view status_text(HypothesisStatus s) { return hypothesis_status_names[static_cast<int>(s)]; }
inline std::string_view uncertainty_text(Uncertainty u) { return uncertainty_names[static_cast<int>(u)]; }

struct EvidenceItem {
    std::string experiment_id;
    std::string claim;
    friend bool operator==(EvidenceItem const&, EvidenceItem const&) = default;
};

struct NewHypothesis {
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    std::string author_agent;
    std::optional<std::string> critic_agent;
    Department department = Department::Other;
    std::string title;
    std::vector<std::string> markets;
    std::string signal_name;
    std::string rationale;
    std::vector<std::string> data_sources;
    std::string calculation;
    std::string availability;
    std::string expected_use;
    std::vector<std::string> limitations;
    std::string test_design;
    Uncertainty uncertainty = Uncertainty::Medium;
    std::vector<EvidenceItem> evidence;
    HypothesisStatus status = HypothesisStatus::Proposed;
    std::optional<std::string> parent_id;
};

// The stored hypothesis: what its author gave, with its live counts of open critical and major objections.
struct Hypothesis : NewHypothesis {
    std::string id;
    std::int64_t revision = 0;
    std::optional<std::string> strategy_version_id;
    std::optional<std::string> final_verdict;
    std::int64_t open_critical = 0;
    std::int64_t open_major = 0;
    std::string created_at;
    std::string updated_at;
};

// The fields an author's revision may change.
struct RevisedFields {
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> markets;
    std::optional<std::string> signal_name;
    std::optional<std::string> rationale;
    std::optional<std::vector<std::string>> data_sources;
    std::optional<std::string> calculation;
    std::optional<std::string> availability;
    std::optional<std::string> expected_use;
    std::optional<std::vector<std::string>> limitations;
    std::optional<std::string> test_design;
    std::optional<Uncertainty> uncertainty;
};

// What an update changes: each field that holds a value.
struct HypothesisPatch : RevisedFields {
    std::optional<HypothesisStatus> status;
    Nullable<std::string> critic_agent;
    std::optional<std::int64_t> revision;
    Nullable<std::string> strategy_version_id;
    Nullable<std::string> final_verdict;
    Nullable<std::string> author_statement;
    Nullable<std::string> critic_statement;
    std::optional<std::vector<EvidenceItem>> evidence;
};

// An objection stays open until the critic confirmed its resolution.
extern std::string_view const open_objection_sql;
// Every hypothesis read starts from this select (alias h), which adds the two open-objection counts.
extern std::string_view const hypothesis_select;

StoreResult<Hypothesis> insert_hypothesis(LabStore& store, NewHypothesis hypothesis);
StoreResult<std::optional<Hypothesis>> find_hypothesis(LabStore& store, std::string_view id);
StoreResult<Hypothesis> get_hypothesis(LabStore& store, std::string_view id);
// No savepoint of its own; the debate writers call it inside theirs.
StoreResult<Hypothesis> update_hypothesis(LabStore& store, std::string_view id, HypothesisPatch const& patch);
// Every open objection of the hypothesis not yet "unresolved" becomes "unresolved"; the number changed.
StoreResult<std::int64_t> mark_objections_unresolved(LabStore& store, std::string_view hypothesis_id);
StoreResult<std::vector<Hypothesis>> list_child_hypotheses(LabStore& store, std::string_view parent_id);
// (author_statement, critic_statement); a missing row is the database's "no rows" error.
StoreResult<std::pair<std::optional<std::string>, std::optional<std::string>>> hypothesis_statements(
    Connection& db, std::string_view id);
// The task a hypothesis was submitted in; none for a missing hypothesis or one without a task.
StoreResult<std::optional<std::string>> find_hypothesis_task_id(LabStore& store, std::string_view hypothesis_id);
// The id of a hypothesis of the task with the same title (ASCII case ignored), if any.
StoreResult<std::optional<std::string>> task_hypothesis_titled(LabStore& store, std::string_view task_id,
                                                               std::string_view title);
// The ids of the hypotheses that name the strategy version, in table order.
StoreResult<std::vector<std::string>> strategy_version_hypothesis_ids(LabStore& store, std::string_view version_id);
StoreResult<std::vector<Hypothesis>> collect_hypotheses(Statement& rows);
StoreResult<Hypothesis> map_hypothesis_row(Statement const& row);
// The record's fields: its columns, its JSON form, what the author gives and what a patch changes.
record_fields::Table<Hypothesis, NewHypothesis, HypothesisPatch> const& hypothesis_fields();

std::optional<HypothesisStatus> parse_hypothesis_status(std::string_view text);
nlohmann::json hypothesis_status_name(HypothesisStatus status);
StoreResult<HypothesisStatus> decode_hypothesis_status_column(Statement const& row);
StoreResult<Uncertainty> decode_uncertainty_column(Statement const& row);
StoreResult<std::vector<EvidenceItem>> decode_evidence_column(Statement const& row);
// [{"experimentId":…,"claim":…},…]
StoreResult<std::string> evidence_json(std::vector<EvidenceItem> const& items);

}  // namespace orvo::lab::store
