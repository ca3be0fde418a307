// The research workflow the orchestrator applies after the agents' tool calls: the review pipeline of a
// hypothesis (critique, revision, department and chief review) and the independent audits and verdict of
// a reported backtest, with the texts of the verdict.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/orchestrator/inbox.h"
#include "lab/orchestrator/context.h"
#include "lab/store/audits.h"
#include "lab/store/hypotheses.h"

namespace orvo::lab::orchestrator::workflow {

inline constexpr std::string_view log_target = "mivor_lib::lab::orchestrator::workflow";
// Revision rounds a hypothesis may have.
using store::revision_rounds;

store::StoreResult<void> on_signal(CycleContext& cx, Signal const& signal);

store::StoreResult<void> request_review(CycleContext& cx, std::string_view session_id, store::Hypothesis const& h);
store::StoreResult<void> request_revision(CycleContext& cx, std::string_view session_id, store::Hypothesis const& h,
                                          std::string const& reason);
store::StoreResult<void> request_department_review(CycleContext& cx, std::string_view session_id,
                                                   store::Hypothesis const& h, std::string const& reason);
store::StoreResult<void> request_chief_review(CycleContext& cx, std::string_view session_id, store::Hypothesis const& h,
                                              std::string const& forwarded_by);
store::StoreResult<void> reject_hypothesis(CycleContext& cx, std::string_view session_id, store::Hypothesis const& h,
                                           std::string const& agent, std::string const& reason);
store::StoreResult<void> conclude_hypothesis(CycleContext& cx, std::string_view session_id, store::Hypothesis const& h,
                                             store::HypothesisStatus status, std::string const& verdict);
// Writes only when the status differs; the hypothesis as it now is.
store::StoreResult<store::Hypothesis> set_hypothesis_status(CycleContext& cx, store::Hypothesis const& h,
                                                            store::HypothesisStatus status);
std::optional<std::string> hypothesis_task_id(store::LabStore& store, std::string_view hypothesis_id);
Refs hypothesis_refs(std::string const& hypothesis_id);
// The first manager of the hypothesis's department below the CQRO.
registry::AgentDefinition const* department_head(CycleContext const& cx, store::Hypothesis const& h);

store::StoreResult<void> request_audits(CycleContext& cx, std::string_view backtest_id);
store::StoreResult<void> settle_backtest(CycleContext& cx, std::string_view backtest_id);
// Finished validation runs their task ended without reporting: the Head Backtest Engineer is asked once to
// report each; when that request ends unreported too, the orchestrator hands the run to the auditors itself.
store::StoreResult<void> chase_unreported_runs(CycleContext& cx, std::string_view session_id);

using AuditPair = std::pair<store::AuditKind, store::AuditVerdict>;
nlohmann::json audits_to_value(std::vector<AuditPair> const& audits);
nlohmann::json marked_hypotheses_to_value(std::vector<std::pair<std::string, store::HypothesisStatus>> const& marked);

// The audit texts.
std::string format_pairs(std::vector<std::string> const& texts);
std::string format_interval(double low, double high);
std::vector<std::string> format_arrows(std::vector<std::pair<std::string, std::string>> const& pairs);
inline std::string missing_text() { return "missing"; }
inline std::string not_available_text() { return "n/a"; }

}  // namespace orvo::lab::orchestrator::workflow
