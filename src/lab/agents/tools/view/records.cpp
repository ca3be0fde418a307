/*
 * Turns sessions, tasks, audits and data syncs into JSON and decides how much of another auditor's
 * work the caller may read. The task and audit views both ask audit_hidden, which maps the calling
 * agent to its audit kind and checks whether that kind's audit of the backtest has been submitted.
 * Store errors come back as refusals carrying the store's text.
 */
#include "lab/agents/tools/view/records.h"

#include <cmath>

#include <fmt/format.h>

#include "lab/agents/tools/view/context.h"
#include "lab/agents/tools/view/values.h"
#include "lab/store/session_record.h"
#include "lab/store/audits.h"
#include "lab/store/data_syncs.h"
#include "lab/store/tasks.h"

namespace orvo::lab::tools::view {

using nlohmann::json;

namespace {

inline constexpr std::size_t task_text_chars = 6000;

// The audit kind each auditor agent audits with.
std::optional<store::AuditKind> auditor_kind(std::string_view agent) {
    if (agent == "audit-data")
        return store::AuditKind::DataIntegrity;
    if (agent == "audit-stats")
        return store::AuditKind::Statistical;
    if (agent == "audit-exec")
        return store::AuditKind::Execution;
    // No kind means the agent is not an auditor, and audit_hidden then hides nothing from it.
    return std::nullopt;
}

// Null fields are dropped, so an absent key means an unset value. Instructions and summary are
// each clipped to the same limit.
json task_value(store::LabTask const& task) {
    return tools::json_object_skip_nulls({
        {"id", task.id},
        {"kind", store::kind_text(task.kind)},
        {"agentId", task.agent_id},
        {"title", task.title},
        {"status", store::status_text(task.status)},
        {"cycle", task.cycle},
        {"sessionId", text_or_null(task.session_id)},
        {"parentId", text_or_null(task.parent_id)},
        {"createdBy", text_or_null(task.created_by)},
        {"instructions", rules::clip_text(task.instructions, task_text_chars)},
        {"refs", refs_value(task.refs)},
        {"summary", task.summary ? json(rules::clip_text(*task.summary, task_text_chars)) : json(nullptr)},
        {"outcome", text_or_null(task.outcome)},
        {"error", text_or_null(task.error)},
        {"createdAt", task.created_at},
        {"finishedAt", text_or_null(task.finished_at)},
    });
}

}  // namespace

json session_value(store::LabSession const& session) { return json(store::write_session(session)); }

Checked<bool> audit_hidden(store::LabStore& store, std::string_view agent, std::string_view backtest_id) {
    auto kind = auditor_kind(agent);
    if (!kind)
        return false;
    // The caller's audit is looked up by backtest and kind, not by agent id.
    auto own = store::find_audit_for_backtest(store, backtest_id, *kind);
    if (!own)
        return Refusal{own.error().fmt()};
    // An audit not yet begun counts like one not yet submitted: no row gives true, a row without
    // submitted_at gives true, a submitted one gives false.
    return !*own || !(*own)->submitted_at;
}

Checked<json> session_view(store::LabStore& store, std::string_view id) {
    auto session = store::require_session(store, id);
    if (!session)
        return Refusal{session.error().fmt()};
    return session_value(*session);
}

Checked<json> task_view(store::LabStore& store, std::string_view agent, std::string_view id) {
    auto task = store::find_task(store, id);
    if (!task)
        return Refusal{task.error().fmt()};
    // The outer result reports a store failure, the inner optional a task that does not exist;
    // each has its own refusal.
    if (!*task)
        return Refusal{fmt::format("Task {} was not found", id)};
    auto const& t = **task;
    // The caller's own tasks, tasks of other kinds and audit tasks without a backtest skip the
    // check and are shown in full.
    if (t.kind == store::TaskKind::Audit && t.agent_id != agent && t.refs.backtest_id) {
        auto hidden = audit_hidden(store, agent, *t.refs.backtest_id);
        if (!hidden)
            return std::move(hidden).release_error();
        // Answers with a stub instead of a refusal, so the caller learns that the task exists and
        // its status, but gets no title, instructions, summary or outcome.
        if (*hidden)
            return json{{"id", t.id},
                        {"kind", "audit"},
                        {"agentId", t.agent_id},
                        {"status", store::status_text(t.status)},
                        {"note", "Another auditor's task on the backtest you audit stays hidden until you submit your "
                                 "audit."}};
    }
    return task_value(t);
}

Checked<json> audit_view(store::LabStore& store, std::string_view agent, std::string_view id) {
    auto audit = store::get_audit(store, id);
    if (!audit)
        return Refusal{audit.error().fmt()};
    auto const& a = *audit;
    bool own = a.auditor_agent == agent;
    // The caller's own audit must skip this check: audit_hidden is true until the caller submits,
    // which would keep an auditor from its own unfinished audit.
    if (!own) {
        auto hidden = audit_hidden(store, agent, a.backtest_id);
        if (!hidden)
            return std::move(hidden).release_error();
        if (*hidden)
            return Refusal{fmt::format("{} is another auditor's audit of {}; audits stay hidden from the other auditors "
                                       "until you submit yours.",
                                       a.id, a.backtest_id)};
    }
    // Past the check above, another agent's audit is shown in full once submitted. Before that,
    // the caller gets the stub below, which names the audit and its auditor but holds no findings.
    if (own || a.submitted_at)
        return store::serialize_audit(a);
    return json{{"id", a.id},
                {"backtestId", a.backtest_id},
                {"kind", store::kind_text(a.kind)},
                {"auditorAgent", a.auditor_agent},
                {"status", "in progress"}};
}

Checked<json> data_sync_view(store::LabStore& store, std::string_view id) {
    auto sync = store::get_data_sync(store, id);
    if (!sync)
        return Refusal{sync.error().fmt()};
    return store::serialize_data_sync(*sync);
}

}  // namespace orvo::lab::tools::view
