// The research tools that change lab state: knowledge-base notes, hypotheses and their revisions, critic reviews
// and their resolution, hypothesis decisions, delegation and new agents; with the rules they share.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/tool_args.h"
#include "lab/agents/tools/task_tools.h"
#include "lab/store/debate.h"
#include "lab/store/experiments.h"
#include "lab/store/hypotheses.h"

namespace orvo::lab::tools::research {

// The longest a hypothesis's descriptive text may be, in submissions and revisions alike.
inline constexpr std::size_t long_text = 8000;

// The arguments of the research tools that their schemas state too.
inline constexpr args::Text note_title{"title", 200};
inline constexpr args::Text note_body{"body", 20000};
inline constexpr args::Text hypothesis_title{"title", 200};
inline constexpr args::List hypothesis_markets{"markets", 20, 16};
// A hypothesis's evidence items; an objection's and an answer's evidence ids.
inline constexpr std::size_t max_evidence = 20;
inline constexpr args::List objection_evidence{"evidence", 10, 200};
inline constexpr args::List answer_evidence{"evidence", 10, 20};
inline constexpr args::Text delegation_title{"title", 200};
inline constexpr args::Whole delegation_priority{"priority", -10, 10, 0};
inline constexpr std::size_t max_delegations = 5;

ToolAnswer kb_note(LabToolCall const& call);
ToolAnswer hypothesis_submit(LabToolCall const& call);
ToolAnswer hypothesis_revise(LabToolCall const& call);
ToolAnswer review_submit(LabToolCall const& call);
ToolAnswer review_resolve(LabToolCall const& call);
ToolAnswer hypothesis_decide(LabToolCall const& call);
ToolAnswer delegate(LabToolCall const& call);
ToolAnswer agent_create(LabToolCall const& call);

}  // namespace orvo::lab::tools::research

namespace orvo::lab::tools {

// `uncertainty`: none when not given, else low, medium or high.
Checked<std::optional<store::Uncertainty>> parse_choice_argument(nlohmann::json const& args);
Checked<store::Uncertainty> parse_level_argument(nlohmann::json const& args);
// The `evidence` member: at most 20 {experimentId, claim} objects; a repeated experiment keeps its first claim.
Checked<std::vector<store::EvidenceItem>> parse_evidence_items(nlohmann::json const& args);
// The cited experiment, which must exist and have finished without failing.
Checked<store::Experiment> check_evidence_experiments(store::LabStore& store, std::string_view id);
// At least one item is an experiment of the author or its department in the run's session.
std::optional<std::string> check_hypothesis_evidence(store::LabStore& store, AgentBrief const& author,
                                                     std::vector<AgentBrief> const& roster,
                                                     std::optional<std::string> const& session_id,
                                                     std::vector<store::EvidenceItem> const& evidence);
// Whether an experiment's agent is the author or of the author's department.
bool by_author_or_department(std::optional<std::string> const& agent, AgentBrief const& author,
                             std::vector<AgentBrief> const& roster);

// The `status` member of an objection answer or judgement.
Checked<store::ObjectionStatus> parse_objection_answers(nlohmann::json const& item);
// The text after the last "final statement:" (any case), trimmed and cut to 6000 characters; none when empty.
std::optional<std::string> extract_final_statement(std::string_view text);
// When the task's refs name a hypothesis, it must be this one.
std::optional<std::string> check_task_subject(store::LabTask const& task, std::string const& hypothesis_id);
std::optional<std::string> check_revision_allowed(std::string_view agent_id, store::LabTask const& task,
                                                  store::Hypothesis const& hypothesis);
// A list member of `updates`: none when absent, else a list that must not be empty.
Checked<std::optional<std::vector<std::string>>> parse_objection_updates(nlohmann::json const& updates,
                                                                         std::string_view name, std::size_t max_chars);
// The open objections no answer names, in stored order.
std::vector<std::string> merge_hypothesis_revision(std::vector<store::ObjectionState> const& states,
                                                   std::set<std::string> const& answered);

Checked<store::Severity> parse_severity(nlohmann::json const& item);
std::optional<std::string> check_review_target(std::string_view agent_id, store::LabTask const& task,
                                               store::Hypothesis const& hypothesis);

// What a decision does to the hypothesis: its new status (none for forward) or the refusal.
Checked<std::optional<store::HypothesisStatus>> check_hypothesis_decision(
    std::string_view agent_id, store::LabTask const& task, store::Hypothesis const& hypothesis,
    std::optional<store::ReviewVerdict> latest_verdict, bool forwarded, std::string_view decision);

// The kind of a delegated task (the requested one or the agent's default), or the refusal.
Checked<store::TaskKind> check_delegation(std::string_view caller, AgentBrief const& agent,
                                          std::optional<store::TaskKind> requested,
                                          std::vector<AgentBrief> const& roster);
// The profiles of a new agent in their canonical order, always beginning with core.
Checked<std::vector<std::string>> check_agent_profiles(std::vector<std::string> const& requested, bool critic_of);

}  // namespace orvo::lab::tools
