#include "lab/commands/records.h"
#include "lab/store/json_values.h"

#include <cmath>

#include "lab/orchestrator/core/records.h"
#include "lab/store/session_record.h"

namespace orvo::lab::store {

using nlohmann::json;
using ojson = nlohmann::ordered_json;


ojson task_value(LabTask const& t) {
    ojson o;
    o["id"] = t.id;
    o["sessionId"] = text_or_null(t.session_id);
    o["cycle"] = t.cycle;
    o["parentId"] = text_or_null(t.parent_id);
    o["agentId"] = t.agent_id;
    orchestrator::core::write_task_kind(o, t.kind);
    o["title"] = t.title;
    o["instructions"] = t.instructions;
    o["refs"] = events::refs_value(t.refs);
    o["status"] = status_text(t.status);
    o["priority"] = t.priority;
    o["attempts"] = t.attempts;
    o["createdBy"] = text_or_null(t.created_by);
    o["createdAt"] = t.created_at;
    o["startedAt"] = text_or_null(t.started_at);
    o["finishedAt"] = text_or_null(t.finished_at);
    o["summary"] = text_or_null(t.summary);
    o["outcome"] = text_or_null(t.outcome);
    o["error"] = text_or_null(t.error);
    o["toolCalls"] = t.tool_calls;
    o["costUsd"] = finite_or_null(t.cost_usd);
    o["inputTokens"] = t.input_tokens;
    o["outputTokens"] = t.output_tokens;
    return o;
}

ojson hypothesis_value(Hypothesis const& h) {
    ojson o;
    o["id"] = h.id;
    o["sessionId"] = text_or_null(h.session_id);
    o["authorAgent"] = h.author_agent;
    o["criticAgent"] = text_or_null(h.critic_agent);
    registry::write_department(o, h.department);
    o["title"] = h.title;
    o["markets"] = h.markets;
    o["signalName"] = h.signal_name;
    o["rationale"] = h.rationale;
    o["dataSources"] = h.data_sources;
    o["calculation"] = h.calculation;
    o["availability"] = h.availability;
    o["expectedUse"] = h.expected_use;
    o["limitations"] = h.limitations;
    o["testDesign"] = h.test_design;
    o["uncertainty"] = uncertainty_text(h.uncertainty);
    auto evidence = ojson::array();
    for (auto const& item : h.evidence) {
        ojson e;
        e["experimentId"] = item.experiment_id;
        e["claim"] = item.claim;
        evidence.push_back(std::move(e));
    }
    o["evidence"] = std::move(evidence);
    o["status"] = status_text(h.status);
    o["parentId"] = text_or_null(h.parent_id);
    o["revision"] = h.revision;
    o["strategyVersionId"] = text_or_null(h.strategy_version_id);
    o["finalVerdict"] = text_or_null(h.final_verdict);
    o["openCritical"] = h.open_critical;
    o["openMajor"] = h.open_major;
    o["createdAt"] = h.created_at;
    o["updatedAt"] = h.updated_at;
    return o;
}

ojson decision_value(Decision const& d) {
    ojson o;
    o["id"] = d.id;
    o["sessionId"] = text_or_null(d.session_id);
    o["agentId"] = d.agent_id;
    o["subjectKind"] = d.subject_kind;
    o["subjectId"] = text_or_null(d.subject_id);
    o["title"] = d.title;
    o["decision"] = d.decision;
    o["rationale"] = d.rationale;
    o["createdAt"] = d.created_at;
    return o;
}

ojson kb_entry_value(KbEntry const& e) {
    ojson o;
    o["id"] = e.id;
    o["sessionId"] = text_or_null(e.session_id);
    o["agentId"] = text_or_null(e.agent_id);
    o["kind"] = kind_text(e.kind);
    o["title"] = e.title;
    o["body"] = e.body;
    o["refs"] = e.refs ? events::refs_value(*e.refs) : ojson(nullptr);
    o["createdAt"] = e.created_at;
    return o;
}

ojson experiment_value(Experiment const& x) {
    ojson o;
    o["id"] = x.id;
    o["sessionId"] = text_or_null(x.session_id);
    o["taskId"] = text_or_null(x.task_id);
    o["agentId"] = text_or_null(x.agent_id);
    o["kind"] = x.kind;
    o["purpose"] = text_or_null(x.purpose);
    o["params"] = sorted_value(x.params);
    auto versions = ojson::object();
    for (auto const& [name, version] : x.data_versions) versions.emplace(name, version);
    o["dataVersions"] = std::move(versions);
    o["codeVersion"] = text_or_null(x.code_version);
    o["status"] = experiment_status_names[static_cast<int>(x.status)];
    o["summary"] = x.summary ? sorted_value(*x.summary) : ojson(nullptr);
    o["isTrial"] = x.is_trial;
    o["nVariants"] = x.n_variants;
    o["error"] = text_or_null(x.error);
    o["createdAt"] = x.created_at;
    o["durationMs"] = x.duration_ms ? ojson(*x.duration_ms) : ojson(nullptr);
    return o;
}

ojson mission_value(Mission const& m) {
    ojson o;
    o["id"] = m.id;
    o["name"] = m.name;
    o["objective"] = m.objective;
    o["markets"] = m.markets;
    o["objectives"] = m.objectives;
    o["holdoutStart"] = text_or_null(m.holdout_start);
    o["createdAt"] = m.created_at;
    return o;
}

void write_tasks(std::vector<LabTask> const& tasks, std::string& out) { write_list(tasks, task_value, out); }
void serialize_hypothesis(Hypothesis const& hypothesis, std::string& out) { out += hypothesis_value(hypothesis).dump(); }
void write_hypotheses(std::vector<Hypothesis> const& list, std::string& out) { write_list(list, hypothesis_value, out); }
void serialize_kb_entry(KbEntry const& entry, std::string& out) { out += kb_entry_value(entry).dump(); }
void write_kb_entries(std::vector<KbEntry> const& entries, std::string& out) { write_list(entries, kb_entry_value, out); }
void serialize_experiment(Experiment const& experiment, std::string& out) { out += experiment_value(experiment).dump(); }
void write_experiments(std::vector<Experiment> const& list, std::string& out) { write_list(list, experiment_value, out); }
void serialize_backtest(Backtest const& backtest, std::string& out) { out += backtest_value(backtest).dump(); }
void write_backtests(std::vector<Backtest> const& list, std::string& out) { write_list(list, backtest_value, out); }

void write_reviews_field(std::vector<Review> const& reviews, ojson& object) {
    auto list = ojson::array();
    for (auto const& r : reviews) list.push_back(review_value(r));
    object["reviews"] = std::move(list);
}

void write_decisions_field(std::string_view key, std::vector<Decision> const& decisions, ojson& object) {
    auto list = ojson::array();
    for (auto const& d : decisions) list.push_back(decision_value(d));
    object[std::string(key)] = std::move(list);
}

}  // namespace orvo::lab::store

namespace orvo::lab::commands {

void write_missions(std::vector<store::Mission> const& missions, std::string& out) {
    store::write_list(missions, store::mission_value, out);
}

void write_sessions(std::vector<store::LabSession> const& sessions, std::string& out) {
    store::write_list(sessions, orchestrator::session::write_session, out);
}

void write_events(std::vector<events::LabEvent> const& list, std::string& out) {
    store::write_list(list, events::write_event, out);
}

void write_agent_list(std::vector<registry::AgentInfo> const& agents, std::string& out) {
    store::write_list(agents, registry::write_agent, out);
}

}  // namespace orvo::lab::commands
