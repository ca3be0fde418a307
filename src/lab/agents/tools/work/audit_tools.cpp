/*
 * Runs the automated checks of an audit through the research worker, stores them with the verdict
 * they imply, and later accepts the auditor's own verdict, which may confirm that floor or be
 * stricter. audit_run prepares or takes over the audit row on the store lane, answers from the row
 * if a verdict is stored, and otherwise starts run_audit_job under an AuditGuard and waits for it.
 * The job may outlast that wait, so the guard's id set, shared across the process, keeps a second
 * call from starting the same checks. audit_submit needs the row and its automated verdict, so it
 * works only after the checks were stored. Both paths take the audit kind from the agent id and
 * hold the run's task to the backtest named in the call.
 */
#include "lab/agents/tools/work/audit_tools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/research/research.h"
#include "lab/agents/tools/view/values.h"
#include "lab/home/paths.h"
#include "lab/home/with_store.h"
#include "lab/store/backtests.h"
#include "lab/store/experiments.h"
#include "lab/store/ids.h"
#include "lab/research/research.h"

namespace orvo::lab::tools {

using nlohmann::json;
using store::AuditKind;
using store::AuditVerdict;

namespace {

// The refusal text in parse_audit_findings spells this number out, so the two have to change
// together. Exactly 50 items still pass.
constexpr std::size_t max_findings = 50;

}  // namespace

// The match is exact, and the result serves two ends: none is the refusal for other agents, and a
// kind selects which audit of the backtest is looked up or created. A new auditor needs a line
// here before either tool will accept it.
std::optional<AuditKind> auditor_kind(std::string_view agent_id) {
    if (agent_id == "audit-data") return AuditKind::DataIntegrity;
    if (agent_id == "audit-stats") return AuditKind::Statistical;
    if (agent_id == "audit-exec") return AuditKind::Execution;
    return std::nullopt;
}

// Takes the task by value and hands the same task back on success, so callers go on with a task
// known to fit. The tool name only reaches the check of the task's kind.
Checked<store::LabTask> check_audit_task(std::optional<store::LabTask> task, std::string_view tool,
                                         std::string_view backtest_id) {
    if (!task)
        return Refusal{"This run is not bound to a task, so this tool can't be used."};
    if (auto refused = require_task_kind(*task, {store::TaskKind::Audit}, tool))
        return Refusal{*refused};
    // A reference into the task, so the task may be moved out only after the last use of this
    // name.
    auto const& named = task->refs.backtest_id;
    if (!named)
        return Refusal{fmt::format(
            "Your task {} names no backtest; auditors audit only the backtest their task was created for.", task->id)};
    if (*named != backtest_id)
        return Refusal{fmt::format("Your task {} is about {}, not {}.", task->id, *named, backtest_id)};
    return std::move(*task);
}

// An absent list and an empty one give the same result here. Whether findings are required depends
// on the verdict, which check_audit_verdict decides later.
Checked<std::vector<store::AuditFinding>> parse_audit_findings(json const& args) {
    std::vector<store::AuditFinding> findings;
    auto const* value = rules::present_member(args, "findings");
    if (!value)
        return findings;
    if (!value->is_array())
        return Refusal{"\u201cfindings\u201d must be a list of {severity, title, detail}."};
    // Checked before the items are read, so an overlong list is refused for its length even if its
    // first item is also malformed.
    if (value->size() > max_findings)
        return Refusal{"\u201cfindings\u201d has more than 50 items; one problem per finding, the important ones."};
    for (auto const& item : *value) {
        auto severity = parse_severity(item);
        if (!severity)
            return std::move(severity).release_error();
        auto title = rules::required_str_arg(item, "title", 200);
        if (!title)
            return std::move(title).release_error();
        auto detail = rules::required_str_arg(item, "detail", 4000);
        if (!detail)
            return std::move(detail).release_error();
        findings.push_back({*severity, std::move(title).release_value(), std::move(detail).release_value()});
    }
    return findings;
}

// Returns the refusal text, or none when the verdict is acceptable. With an automated "fail", for
// example, "pass_with_warnings" is refused as laxer, while "invalid" gets past the floor and then
// needs a critical or major finding.
std::optional<std::string> check_audit_verdict(std::optional<AuditVerdict> automated, AuditVerdict verdict,
                                               std::vector<store::AuditFinding> const& findings) {
    if (!automated)
        return "Run lab_audit_run first: the automated checks are the floor of your verdict.";
    // Relies on the enumerators being declared from laxest to strictest, in the order the message
    // lists. Reordering them would change which verdicts are accepted.
    if (verdict < *automated)
        return fmt::format("The automated checks returned \"{}\"; your verdict can only confirm it or be stricter (pass "
                           "< pass_with_warnings < fail < invalid), not \"{}\". If you believe a check misfired, keep "
                           "the verdict and explain it in an info finding.",
                           store::verdict_text(*automated), store::verdict_text(verdict));
    switch (verdict) {
    case AuditVerdict::Pass: return std::nullopt;
    // A finding of any severity is enough here, unlike for the two stricter verdicts below.
    case AuditVerdict::PassWithWarnings:
        if (findings.empty())
            return "A \"pass_with_warnings\" verdict needs at least one finding naming the warning.";
        return std::nullopt;
    case AuditVerdict::Fail:
    case AuditVerdict::Invalid:
        break;
    }
    // Reached only for fail and invalid. A list holding nothing above the other severities doesn't
    // explain such a verdict, even when the automated checks already returned the same one.
    bool explained = std::any_of(findings.begin(), findings.end(), [](store::AuditFinding const& f) {
        return f.severity == store::Severity::Critical || f.severity == store::Severity::Major;
    });
    if (!explained)
        return fmt::format("A \"{}\" verdict needs at least one critical or major finding that explains it.",
                           store::verdict_text(verdict));
    return std::nullopt;
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

using nlohmann::json;
using store::AuditKind;
using store::AuditVerdict;

namespace {

constexpr std::size_t audit_summary_limit = 20000;
// Ends the note of both the stored answer and the fresh one, so the agent reads the same scale
// either way.
constexpr char const* order_note = "(pass < pass_with_warnings < fail < invalid).";

// Guards the id set and the held_ flag of the guards. The set lives in memory only, so a restarted
// process begins with no audit marked as running.
std::mutex running_mutex;
// Built on first use. The reference is handed out without locking, so a caller must hold
// running_mutex for as long as it uses the set.
std::set<std::string>& running_audits() {
    static std::set<std::string> ids;
    return ids;
}

Refs backtest_refs(std::string const& backtest_id) {
    Refs refs;
    refs.backtest_id = backtest_id;
    return refs;
}

// JSON has no number for NaN or infinity, so such a value becomes null instead of being dropped,
// which keeps the list's length and positions: 0.8, NaN, 1.2 becomes [0.8, null, 1.2].
json trial_sharpes(std::vector<double> const& sharpes) {
    auto out = json::array();
    for (double value : sharpes) out.push_back(std::isfinite(value) ? json(value) : json(nullptr));
    return out;
}

// Turns the worker's summary into text for the row: a string is kept as it is, any other value is
// written as compact JSON, and a missing or null one gives none.
std::optional<std::string> automated_summary(json const& result) {
    auto found = result.find("summary");
    if (found == result.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return found->get<std::string>();
    return rules::compact(*found);
}

// The automated verdict must be set, since it is dereferenced without a check; audit_run tests it
// before calling.
LabToolReply stored_answer(store::Audit const& audit) {
    auto verdict = store::verdict_text(*audit.automated_verdict);
    json value{{"auditId", audit.id},
               {"kind", store::kind_text(audit.kind)},
               {"automatedVerdict", verdict},
               {"checks", view::checks_to_value(audit.automated)},
               {"note", fmt::format("Stored result of the automated checks. Your verdict must be at least as strict as "
                                    "\"{}\" {}",
                                    verdict, order_note)}};
    return {std::move(value), fmt::format("{} {} (stored)", audit.id, verdict), backtest_refs(audit.backtest_id)};
}

// What the job stores, read from the worker's result on the store lane.
Checked<store::Audit> store_checks(store::LabStore& store, std::string const& audit_id, json const& result) {
    // The constant subscript requires the key to exist, so contains has to be asked first.
    auto const* checks = result.is_object() && result.contains("checks") ? &result["checks"] : nullptr;
    // An empty list is refused along with a missing one: with no failed check in it,
    // automated_verdict would otherwise come out as a pass although nothing was checked.
    if (!checks || !checks->is_array() || checks->empty())
        return Refusal{"The automated audit returned no checks; nothing was stored."};
    std::vector<store::AutomatedCheck> read;
    // Every check is read before the row is touched, so one malformed entry leaves the audit
    // without a partial result. The message counts from one: the entry at index 2 is reported as
    // check 3.
    for (std::size_t i = 0; i < checks->size(); ++i) {
        auto check = store::read_reported_check((*checks)[i]);
        if (!check)
            return Refusal{fmt::format("Automated check {} doesn't match the contract ({}); nothing was stored.", i + 1,
                                       check.error().text())};
        read.push_back(std::move(check).release_value());
    }
    // The row is needed for its kind, which decides how a failed critical check is graded.
    auto audit = store::get_audit(store, audit_id);
    if (!audit)
        return Refusal{audit.error().fmt()};
    auto reported = result.find("verdict");
    store::AuditPatch patch;
    // Has to come before the next line, which moves the checks into the patch and leaves the list
    // unusable for the verdict.
    patch.automated_verdict = automated_verdict(audit->kind, read, reported == result.end() ? nullptr : &*reported);
    patch.automated = std::move(read);
    // The outer optional is set even when there is no summary, so the patch carries an explicit
    // "none" instead of leaving the field out.
    patch.automated_summary = std::optional<std::optional<std::string>>(automated_summary(result));
    return as_checked(store::write_audit(store, audit_id, patch));
}

// The audit as the calling run's: an audit another run began (a task of a session that was stopped, whose audit
// the next session's task takes over) is stored with the session and task of the run that carries it on.
store::StoreResult<store::Audit> bind_to_run(store::LabStore& store, store::Audit audit,
                                             std::optional<std::string> const& session_id, std::string const& task_id) {
    // The common case of the same run calling again needs no write.
    if (audit.session_id == session_id && audit.task_id == task_id)
        return audit;
    store::AuditPatch patch;
    patch.session_id = session_id;
    patch.task_id = std::optional<std::string>(task_id);
    return store::write_audit(store, audit.id, patch);
}

}  // namespace

// Does its refusals about agent, task, backtest and report before it writes anything. After that
// the audit row exists or is bound to this run, and a later failure leaves it there: the next call
// finds the row and carries it on instead of inserting a second one.
Checked<PreparedAudit> prepare_audit_run(store::LabStore& store, std::string_view agent_id,
                                         std::optional<std::string> const& session_id,
                                         std::optional<store::LabTask> task, std::string const& backtest_id) {
    auto kind = auditor_kind(agent_id);
    if (!kind)
        return Refusal{"Only the three auditors (audit-data, audit-stats, audit-exec) run audits."};
    auto audit_task = check_audit_task(std::move(task), "lab_audit_run", backtest_id);
    if (!audit_task)
        return std::move(audit_task).release_error();
    auto detail = as_checked(store::get_backtest_detail(store, backtest_id));
    if (!detail)
        return std::move(detail).release_error();
    auto const& backtest = detail->backtest;
    // Both conditions count: a backtest marked done but without results is refused too, and the
    // message then shows the done status.
    if (backtest.status != store::BacktestStatus::Done || !backtest.has_results)
        return Refusal{fmt::format("{} has no finished results to audit (status {}).", backtest_id,
                                   store::status_text(backtest.status))};
    if (!detail->report)
        return Refusal{fmt::format("{} has not been reported for audit yet.", backtest_id)};
    // An audit is looked up by backtest and kind, so the three auditors each get their own row for
    // the same backtest.
    auto existing = as_checked(store::find_audit_for_backtest(store, backtest_id, *kind));
    if (!existing)
        return std::move(existing).release_error();
    std::string audit_id;
    // The first dereference opens the checked result, the second the optional audit inside it.
    if (*existing) {
        auto const& audit = **existing;
        if (audit.auditor_agent != agent_id)
            return Refusal{fmt::format("The {} audit of {} is assigned to {}.", store::kind_text(*kind), backtest_id,
                                       audit.auditor_agent)};
        // A submitted audit is final for this tool. One that has its checks but no submission goes
        // on, and audit_run then answers from the stored checks.
        if (audit.submitted_at)
            return Refusal{fmt::format("You already submitted {} for {}.", audit.id, backtest_id)};
        // Done only after the two refusals above, so an audit that belongs to another agent or is
        // already submitted keeps its session and task.
        auto bound = as_checked(bind_to_run(store, audit, session_id, audit_task->id));
        if (!bound)
            return std::move(bound).release_error();
        audit_id = audit.id;
    } else {
        auto made = as_checked(store::insert_audit(
            store, {backtest_id, std::string(agent_id), session_id, audit_task->id, *kind}));
        if (!made)
            return std::move(made).release_error();
        audit_id = made->id;
    }
    // The spec comes from the version the backtest ran, not from whichever version of the strategy
    // is current.
    auto version = as_checked(store::get_strategy_version(store, backtest.strategy_version_id));
    if (!version)
        return std::move(version).release_error();
    // The family the run was counted in: its own session's mission, also when an audit begun in one mission is
    // carried on by a session of another.
    auto family = session_mission_id(store, backtest.session_id);
    if (!family)
        return std::move(family).release_error();
    // What the run was entitled to count when it ran, not the ledger now: it also holds the run's own variants
    // and every later run (a validation's stress run among them).
    auto stats = as_checked(store::trial_family_stats_of_backtest(store, family->key, backtest_id));
    if (!stats)
        return std::move(stats).release_error();
    // Counted for the whole strategy, so final holdout runs of its other versions are included.
    auto holdouts = as_checked(store::count_final_holdout_backtests(store, backtest.strategy_id));
    if (!holdouts)
        return std::move(holdouts).release_error();
    PreparedAudit prepared;
    prepared.audit_id = std::move(audit_id);
    prepared.backtest_id = backtest_id;
    prepared.kind = *kind;
    prepared.spec = version->spec;
    // These keys are sent to the worker as they stand, so renaming one here means changing its
    // reader as well.
    prepared.context = {{"nTrials", stats->n_trials},
                        {"trialSharpes", trial_sharpes(stats->sharpes)},
                        {"holdoutEvaluations", *holdouts}};
    return prepared;
}

// Grades the failed checks, then lets the worker's own word raise the result. A failed critical
// check gives invalid for a data integrity audit and fail for the other kinds; a failed major one
// gives pass_with_warnings; failures of lower severity alone still give pass.
AuditVerdict automated_verdict(AuditKind kind, std::vector<store::AutomatedCheck> const& checks, json const* reported) {
    auto failed = [&](store::Severity severity) {
        return std::any_of(checks.begin(), checks.end(), [&](store::AutomatedCheck const& c) {
            return !c.passed && c.severity == severity;
        });
    };
    // Critical is tested first, so an audit with both a critical and a major failure gets the
    // stricter grade.
    auto verdict = failed(store::Severity::Critical)
                       ? (kind == AuditKind::DataIntegrity ? AuditVerdict::Invalid : AuditVerdict::Fail)
                   : failed(store::Severity::Major) ? AuditVerdict::PassWithWarnings
                                                    : AuditVerdict::Pass;
    // A reported value that isn't text, or matches none of the names, is ignored and the graded
    // verdict stands.
    if (reported && reported->is_string()) {
        auto const& text = reported->get_ref<std::string const&>();
        // The position of a name is cast to the enum, so the name table must keep the enum's
        // order. Taking the larger value makes this one-way: a graded pass_with_warnings becomes
        // fail if the worker says "fail", but stays as it is if the worker says "pass".
        for (std::size_t i = 0; i < std::size(store::audit_verdict_names); ++i)
            if (store::audit_verdict_names[i] == text)
                verdict = std::max(verdict, static_cast<AuditVerdict>(i));
    }
    return verdict;
}

// Gives an empty array, not null, when nothing failed.
json failed_check_brief(std::vector<store::AutomatedCheck> const& checks) {
    auto out = json::array();
    for (auto const& check : checks)
        if (!check.passed)
            out.push_back({{"id", check.id}, {"severity", store::severity_text(check.severity)}, {"title", check.title}});
    return out;
}

// Covers the ways out that release nothing themselves, such as an exception; after an explicit
// release it does nothing.
AuditGuard::~AuditGuard() { release_audit_guard(*this); }

// The insertion is both the test and the claim, made under one lock, so of two simultaneous calls
// for the same id only one gets a guard.
std::unique_ptr<AuditGuard> claim_audit_guard(std::string const& id) {
    std::lock_guard lock(running_mutex);
    if (!running_audits().insert(id).second)
        return nullptr;
    return std::make_unique<AuditGuard>(id);
}

// May be called more than once. The flag matters because another call can claim the same id after
// the first release: without it, the late destructor of the old guard would erase the new holder's
// id.
void release_audit_guard(AuditGuard& guard) {
    std::lock_guard lock(running_mutex);
    if (guard.held_)
        running_audits().erase(guard.id_);
    guard.held_ = false;
}

// Takes its arguments by value because it can go on after the call that started it has answered
// "running"; references to that call's locals would then dangle.
boost::asio::awaitable<ToolAnswer> run_audit_job(LabToolCall call, std::string audit_id,
                                                 std::shared_ptr<AuditGuard> guard, json params, Refs refs) {
    auto asked = worker::call(*call.app, worker::methods::audit_run, params);
    auto reply = co_await std::move(asked);
    if (!reply) {
        // Released before answering, so the agent can retry at once. The row still has no
        // automated verdict, and the retry starts the checks afresh.
        release_audit_guard(*guard);
        co_return Refusal{fmt::format("The research runtime could not complete audit.run: {}", reply.error().text())};
    }
    // Captures by reference, which holds because the coroutine keeps its frame, with the reply and
    // the audit id, until the store step has been awaited.
    auto store_result = [&]() -> Checked<store::Audit> {
        auto lab = lab_state(*call.app);
        if (!lab)
            return Refusal{lab.error().text()};
        auto store = (*lab)->store();
        return store_checks(*store, audit_id, *reply);
    };
    auto storing = on_store_lane(*call.app, store_result);
    auto stored = co_await std::move(storing);
    // Released whether or not storing worked, but not before it ended: until the verdict is on the
    // row, a new call would find nothing stored and could start the same checks again.
    release_audit_guard(*guard);
    if (!stored)
        co_return std::move(stored).release_error();

    auto const& audit = *stored;
    auto verdict = store::verdict_text(*audit.automated_verdict);
    // The count covers all severities, so the event can read "pass (2 of 9 failed)" when both
    // failures are below major.
    auto failed = std::count_if(audit.automated.begin(), audit.automated.end(),
                                [](store::AutomatedCheck const& c) { return !c.passed; });
    auto event = events::NewEvent::of("audit_automated",
                                      fmt::format("Automated {} checks on {}: {} ({} of {} failed)",
                                                  store::kind_text(audit.kind), audit.backtest_id, verdict, failed,
                                                  audit.automated.size()));
    event.level = *audit.automated_verdict == AuditVerdict::Pass ? events::EventLevel::Info : events::EventLevel::Warning;
    event.refs = refs;
    auto recording = record_run_event_on_lane(call, std::move(event));
    (void)co_await std::move(recording);
    events::emit_changed(*call.app, events::ChangeKind::Backtests, audit.backtest_id);
    // The agent gets the summary in the worker's own JSON form, while the row holds the text made
    // by automated_summary.
    auto summary = reply->is_object() && reply->contains("summary") ? (*reply)["summary"] : json(nullptr);
    json value{{"auditId", audit.id},
               {"kind", store::kind_text(audit.kind)},
               {"automatedVerdict", verdict},
               {"checks", view::checks_to_value(audit.automated)},
               {"summary", summary},
               {"note", fmt::format("Your verdict must be at least as strict as \"{}\" {}", verdict, order_note)}};
    co_return LabToolReply{std::move(value), fmt::format("{} {}", audit.id, verdict), refs};
}

// Maps the three ways a wait can end to one answer. The order of the tests matters for the last
// line, which takes the crash alternative without checking and is correct only once the other two
// are excluded.
ToolAnswer audit_wait_answer(JobEnd<ToolAnswer> end, std::string const& audit_id, AuditGuard& guard, Refs const& refs) {
    if (auto* answer = std::get_if<ToolAnswer>(&end))
        return std::move(*answer);
    // The guard stays held here, because the job is still working and releases it itself.
    if (std::holds_alternative<JobRunning>(end))
        return LabToolReply{{{"auditId", audit_id},
                             {"status", "running"},
                             {"note", fmt::format("The automated checks are still running after {} minutes; they "
                                                  "continue in the background. Call lab_audit_run again later to read "
                                                  "them.",
                                                  job_wait_minutes)}},
                            std::nullopt,
                            refs};
    // A crashed job may not have reached its own release. Doing it here frees the id now instead
    // of when the last owner of the guard goes away.
    release_audit_guard(guard);
    return Refusal{
        fmt::format("The automated checks of {} failed: {}", audit_id, crash_text(std::get<JobCrashed>(end)))};
}

// Goes from argument to caller to prepared row, and only then to the worker, so a refused call
// starts no checks. The store work is done in two steps on the store lane, and the long wait for
// the worker happens off it.
boost::asio::awaitable<ToolAnswer> audit_run(LabToolCall const& call) {
    auto backtest_id = rules::required_id_arg(call.args, "backtestId", "BT", "a backtest");
    if (!backtest_id)
        co_return std::move(backtest_id).release_error();
    auto find_caller = [&call] { return caller_in_lab(call); };
    auto finding = on_store_lane(*call.app, find_caller);
    auto who = co_await std::move(finding);
    if (!who)
        co_return std::move(who).release_error();
    auto session = run_session(*call.run);
    auto prepare = [&]() -> Checked<std::pair<PreparedAudit, store::Audit>> {
        auto store = who->lab->store();
        auto task = run_task(*store, *call.run);
        if (!task)
            return std::move(task).release_error();
        auto audit = prepare_audit_run(*store, who->caller.id, session, std::move(*task), *backtest_id);
        if (!audit)
            return std::move(audit).release_error();
        // Preparation returns only the audit's id, so the row is read back in the same lane step
        // to see whether it already holds an automated verdict.
        auto row = as_checked(store::get_audit(*store, audit->audit_id));
        if (!row)
            return std::move(row).release_error();
        return std::pair{std::move(audit).release_value(), std::move(row).release_value()};
    };
    auto preparing = on_store_lane(*call.app, prepare);
    auto prepared = co_await std::move(preparing);
    if (!prepared)
        co_return std::move(prepared).release_error();
    auto& [audit, row] = *prepared;
    // Checks that were stored once are not run again; this is also how an agent that was told
    // "running" reads the result on a later call.
    if (row.automated_verdict)
        co_return stored_answer(row);

    // Shared between this call and the job: the job may outlive the wait, and this call still
    // needs the guard if the job crashes.
    std::shared_ptr<AuditGuard> guard = claim_audit_guard(row.id);
    if (!guard)
        co_return Refusal{fmt::format("The automated checks of {} are still running; wait a few minutes and call "
                                      "lab_backtest_get or lab_audit_run again.",
                                      row.id)};
    auto paths = paths::current(*call.app);
    if (!paths) {
        release_audit_guard(*guard);
        co_return Refusal{paths.error().text()};
    }
    // The worker is pointed at the backtest's own folder, named by its id under the artifacts
    // directory.
    json params{{"kind", store::kind_text(audit.kind)},
                {"artifactDir", (paths->artifacts / audit.backtest_id).string()},
                {"spec", audit.spec},
                {"context", audit.context}};
    auto refs = backtest_refs(audit.backtest_id);
    // The job gets copies of the call, id and refs, since this function still uses its own id and
    // refs once the wait is over.
    auto waiting = await_job(*call.app, run_audit_job(call, row.id, guard, std::move(params), refs));
    auto end = co_await std::move(waiting);
    co_return audit_wait_answer(std::move(end), row.id, *guard, refs);
}

// Checks the arguments first, then the caller, task and audit, and announces the result only after
// the submission is stored. It doesn't suspend and uses the store directly, where audit_run goes
// through the store lane.
ToolAnswer audit_submit(LabToolCall const& call) {
    auto const& args = call.args;
    auto backtest_id = rules::required_id_arg(args, "backtestId", "BT", "a backtest");
    if (!backtest_id)
        return std::move(backtest_id).release_error();
    auto verdict = rules::required_enum_arg<AuditVerdict>(args, "verdict", store::audit_verdict_names);
    if (!verdict)
        return std::move(verdict).release_error();
    auto findings = parse_audit_findings(args);
    if (!findings)
        return std::move(findings).release_error();
    auto summary = rules::required_str_arg(args, "summary", audit_summary_limit);
    if (!summary)
        return std::move(summary).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    // Called on the spot, so that every refusal inside leaves through the single test after it and
    // none of them reaches the events below.
    auto submitted = [&]() -> Checked<store::Audit> {
        auto store = who->lab->store();
        auto task = run_task(*store, *call.run);
        if (!task)
            return std::move(task).release_error();
        auto kind = auditor_kind(who->caller.id);
        if (!kind)
            return Refusal{"Only the three auditors (audit-data, audit-stats, audit-exec) submit audits."};
        auto audit_task = check_audit_task(std::move(*task), "lab_audit_submit", *backtest_id);
        if (!audit_task)
            return std::move(audit_task).release_error();
        auto found = as_checked(store::find_audit_for_backtest(*store, *backtest_id, *kind));
        if (!found)
            return std::move(found).release_error();
        // Covers a missing row. A row whose checks haven't been stored yet gets the same answer
        // from check_audit_verdict, through its empty automated verdict.
        if (!*found)
            return Refusal{"Run lab_audit_run first: the automated checks are the floor of your verdict."};
        auto const& audit = **found;
        if (audit.auditor_agent != who->caller.id)
            return Refusal{fmt::format("The {} audit of {} is assigned to {}.", store::kind_text(*kind), *backtest_id,
                                       audit.auditor_agent)};
        if (audit.submitted_at)
            return Refusal{fmt::format("{} was already submitted.", audit.id)};
        if (auto refused = check_audit_verdict(audit.automated_verdict, *verdict, *findings))
            return Refusal{*refused};
        // The ids cited in the summary and in the finding details are checked together, before
        // anything is written.
        std::vector<std::string> cited{*summary};
        for (auto const& finding : *findings) cited.push_back(finding.detail);
        if (auto refused = store::check_cited_ids(*store, cited))
            return Refusal{*refused};
        // The rebinding and the submission form one atomic step, so a failed submission doesn't
        // leave the audit moved to this run. If the rebinding fails, the submission isn't tried.
        return as_checked(store::atomic(store->db(), [&]() -> store::StoreResult<store::Audit> {
            TRY(bind_to_run(*store, audit, run_session(*call.run), audit_task->id));
            return store::submit_audit(*store, audit.id, *verdict, *findings, *summary);
        }));
    }();
    if (!submitted)
        return std::move(submitted).release_error();

    auto const& audit = *submitted;
    auto verdict_word = store::verdict_text(*verdict);
    auto automated = audit.automated_verdict ? json(store::verdict_text(*audit.automated_verdict)) : json(nullptr);
    auto refs = backtest_refs(audit.backtest_id);
    auto event = events::NewEvent::of("audit_submitted", fmt::format("{}: {} on {} ({})", call.run->agent_id,
                                                                     verdict_word, audit.backtest_id,
                                                                     store::kind_text(audit.kind)));
    // Milder than the levels of the automated event: pass_with_warnings is only informational here
    // but a warning there, and a pass counts as a success.
    event.level = *verdict == AuditVerdict::Pass               ? events::EventLevel::Success
                  : *verdict == AuditVerdict::PassWithWarnings ? events::EventLevel::Info
                                                               : events::EventLevel::Warning;
    event.refs = refs;
    event = events::with_detail(std::move(event), json{{"auditId", audit.id},
                                                       {"kind", store::kind_text(audit.kind)},
                                                       {"verdict", verdict_word},
                                                       {"automatedVerdict", automated},
                                                       {"findings", audit.findings.size()}});
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Backtests, audit.backtest_id);
    // Sent after the submission is stored, so whoever handles the signal can already read the
    // submitted audit.
    inbox::send_signal(*call.app, inbox::AuditSubmitted{audit.backtest_id, audit.id});
    json value{{"auditId", audit.id},
               {"verdict", verdict_word},
               {"automatedVerdict", automated},
               {"findings", audit.findings.size()},
               {"note", "Submitted. The orchestrator combines the three audits into the backtest verdict."}};
    return LabToolReply{std::move(value), fmt::format("{} {}", audit.id, verdict_word), refs};
}

}  // namespace orvo::lab::tools::work
