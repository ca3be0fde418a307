// lab_audit_run and lab_audit_submit: each of the three auditors has the worker run the automated checks of its
// kind over a reported backtest, whose verdict is the floor of the verdict it then submits with its findings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/work/job_wait.h"
#include "lab/store/audits.h"
#include "lab/store/tasks.h"

namespace orvo::lab::tools {

// The audit kind of an auditor: audit-data, audit-stats, audit-exec; none for any other agent.
std::optional<store::AuditKind> auditor_kind(std::string_view agent_id);
// The run's task must exist, be an audit task and name exactly this backtest.
Checked<store::LabTask> check_audit_task(std::optional<store::LabTask> task, std::string_view tool,
                                         std::string_view backtest_id);
// `findings`: none when absent or null, else at most 50 {severity, title, detail}, the first bad one refused.
Checked<std::vector<store::AuditFinding>> parse_audit_findings(nlohmann::json const& args);
// The submitted verdict against the automated floor and the findings that must back it.
std::optional<std::string> check_audit_verdict(std::optional<store::AuditVerdict> automated,
                                               store::AuditVerdict verdict,
                                               std::vector<store::AuditFinding> const& findings);

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

// The audit prepared on the store lane: its row, the worker's spec and context, the kind.
struct PreparedAudit {
    std::string audit_id;
    std::string backtest_id;
    store::AuditKind kind = store::AuditKind::DataIntegrity;
    nlohmann::json spec = nlohmann::json::object();
    nlohmann::json context = nlohmann::json::object();
};
Checked<PreparedAudit> prepare_audit_run(store::LabStore& store, std::string_view agent_id,
                                         std::optional<std::string> const& session_id,
                                         std::optional<store::LabTask> task, std::string const& backtest_id);

// The verdict the checks imply, made stricter (never laxer) by the worker's own `verdict` when it names one.
store::AuditVerdict automated_verdict(store::AuditKind kind, std::vector<store::AutomatedCheck> const& checks,
                                      nlohmann::json const* reported);
// {id, severity, title} of every failed check, in list order.
nlohmann::json failed_check_brief(std::vector<store::AutomatedCheck> const& checks);

// Holds an audit's id in the process-wide set of running automated checks until it is released or dropped.
class AuditGuard {
public:
    explicit AuditGuard(std::string id) : id_(std::move(id)) {}
    AuditGuard(AuditGuard const&) = delete;
    AuditGuard& operator=(AuditGuard const&) = delete;
    ~AuditGuard();
    std::string const& id() const { return id_; }

private:
    friend void release_audit_guard(AuditGuard& guard);
    std::string id_;
    bool held_ = true;
};
// None when the id is held already.
std::unique_ptr<AuditGuard> claim_audit_guard(std::string const& id);
void release_audit_guard(AuditGuard& guard);

// The worker's checks stored on the audit, with its event; the guard is released on every way out.
boost::asio::awaitable<ToolAnswer> run_audit_job(LabToolCall call, std::string audit_id,
                                                 std::shared_ptr<AuditGuard> guard, nlohmann::json params, Refs refs);

// The call's answer once its wait ended: the job's own, the still-running answer, or (the guard released) the
// failure of a job that crashed.
ToolAnswer audit_wait_answer(JobEnd<ToolAnswer> end, std::string const& audit_id, AuditGuard& guard, Refs const& refs);

boost::asio::awaitable<ToolAnswer> audit_run(LabToolCall const& call);
ToolAnswer audit_submit(LabToolCall const& call);

}  // namespace orvo::lab::tools::work
