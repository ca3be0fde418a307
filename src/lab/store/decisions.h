// Decisions in `decisions`: the record, the insert, look-up and filtered list, and the atomic writer that
// records a decision on a hypothesis and moves the hypothesis with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/hypotheses.h"
#include "lab/store/record_fields.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

struct NewDecision {
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    std::string agent_id;
    std::string subject_kind;
    std::optional<std::string> subject_id;
    std::string title;
    std::string decision;
    std::string rationale;
};

struct Decision : NewDecision {
    std::string id;
    std::string created_at;
};

struct DecisionQuery {
    std::optional<std::int64_t> limit;
    std::optional<std::string> subject_kind;
    std::optional<std::string> subject_id;
    std::optional<std::string> session_id;
    std::optional<std::string> agent_id;
};

struct HypothesisDecision {
    std::string agent_id;
    std::optional<std::string> session_id;
    std::string task_id;
    Hypothesis hypothesis;
    std::string decision;
    std::string rationale;
    HypothesisStatus status = HypothesisStatus::Proposed;
};

struct DecidedHypothesis {
    Decision decision;
    Hypothesis hypothesis;
};

StoreResult<Decision> insert_decision(LabStore& store, NewDecision decision);
StoreResult<Decision> get_decision(LabStore& store, std::string_view id);
// Newest first.
StoreResult<std::vector<Decision>> list_decisions(LabStore& store, DecisionQuery const& query);
StoreResult<Decision> map_decision_row(Statement const& row);
// The record's fields: its columns, its JSON form and what the author gives.
record_fields::Table<Decision, NewDecision> const& decision_fields();
// The decision, the closing of the open objections and the hypothesis's move, all or none.
Result<DecidedHypothesis, std::string> record_hypothesis_decision(LabStore& store, HypothesisDecision const& decision);

}  // namespace orvo::lab::store
