/*
 * Records the chief agent's decisions, cycle summaries and early session ends in the lab store and
 * announces them. The three tools share one path: check the arguments, find the caller and
 * session, then run a lambda that opens the store, passes the task guard, applies the tool's own
 * rules and inserts a row. A refusal anywhere on that path returns before an event is recorded.
 * After the insert come the run event and the reply, with a change notice for decisions and
 * summaries and a signal to the inbox for a session end.
 */
#include "lab/agents/tools/chief_tools.h"

#include <array>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/agents/tools/guards.h"
#include "lab/store/decisions.h"
#include "lab/store/ids.h"
#include "lab/store/kb.h"

namespace orvo::lab::tools {

using nlohmann::json;
using store::TaskKind;

namespace {

constexpr std::size_t text_limit = 20000;
// Clips the reason in the text of the session end event; the stored row and the event's detail
// keep it whole.
constexpr std::size_t title_in_event = 200;

// On the store lane: the run's task, when it names one, through the CQRO guard.
Checked<store::LabTask> chief_task(store::LabStore& store, LabToolCall const& call, AgentBrief const& caller,
                                   std::initializer_list<TaskKind> kinds) {
    // call.run is dereferenced unchecked here, so a call must carry a run. The kinds passed in
    // differ by tool, and a task the guard refuses stops the tool before its insert.
    auto task = run_task(store, *call.run);
    if (!task)
        return std::move(task).release_error();
    return require_cqro_task(caller.id, std::move(*task), call.tool, kinds);
}

// id is empty only for "research" without a session; the other kinds are chosen because their id
// is present.
struct Subject {
    std::string kind;
    std::optional<std::string> id;
};

// The order decides when several refs are given: with a backtest_id and a hypothesis_id the
// decision is filed under the backtest. Without one of these five refs it falls to the session as
// "research".
Subject subject_of(Refs const& refs, std::optional<std::string> const& session) {
    if (refs.backtest_id) return {"backtest", refs.backtest_id};
    if (refs.strategy_version_id) return {"strategy_version", refs.strategy_version_id};
    if (refs.strategy_id) return {"strategy", refs.strategy_id};
    if (refs.hypothesis_id) return {"hypothesis", refs.hypothesis_id};
    if (refs.experiment_id) return {"experiment", refs.experiment_id};
    return {"research", session};
}

// Validation statuses come only from independent backtests and audits.
bool sets_validation_status(std::string_view decision) {
    static constexpr std::array<std::string_view, 5> phrases = {"validated", "forward_validated",
                                                                "passed_historical_validation", "mark as tested",
                                                                "set tested"};
    // A phrase counts when it is the whole trimmed text or follows "status ". So " Validated " and
    // "set status validated for v3" match, while "not validated yet" does not.
    auto lower = unicode::lower_ascii(decision);
    auto whole = unicode::trim(lower);
    for (auto phrase : phrases)
        if (whole == phrase || lower.find(fmt::format("status {}", phrase)) != std::string::npos)
            return true;
    return false;
}

}  // namespace

ToolAnswer decision_record(LabToolCall const& call) {
    auto const& args = call.args;
    auto title = rules::required_str_arg(args, "title", 200);
    if (!title)
        return std::move(title).release_error();
    auto decision = rules::required_str_arg(args, "decision", 2000);
    if (!decision)
        return std::move(decision).release_error();
    auto rationale = rules::required_str_arg(args, "rationale", text_limit);
    if (!rationale)
        return std::move(rationale).release_error();
    auto refs = store::parse_refs_argument(args);
    if (refs.refusal)
        return Refusal{*refs.refusal};

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto session = run_session(*call.run);
    // Worked out before the store is opened, because the hypothesis rule and the row inside the
    // lambda both need it.
    auto subject = subject_of(refs.refs, session);
    // The store handle is local to the lambda, so it is gone before the events below are sent. The
    // return value is either the inserted row or the first refusal.
    auto stored = [&]() -> Checked<store::Decision> {
        auto store = who->lab->store();
        auto task = chief_task(*store, call, who->caller, {TaskKind::Plan, TaskKind::ChiefReview, TaskKind::Report});
        if (!task)
            return std::move(task).release_error();
        if (auto refused = store::check_refs_exist(*store, refs.refs))
            return Refusal{*refused};
        // Looks at ids written in the free text, in addition to those passed as refs, so both must
        // hold up before the row is inserted.
        if (auto refused = store::check_cited_ids(*store, {*title, *decision, *rationale}))
            return Refusal{*refused};
        if (subject.kind == "hypothesis" && is_workflow_decision(*decision))
            return Refusal{fmt::format("\"{}\" is a workflow decision on a hypothesis: it is made with "
                                       "lab_hypothesis_decide in a review task, not recorded here.",
                                       *decision)};
        if (sets_validation_status(*decision))
            return Refusal{"Validation statuses (tested, validated, passed_historical_validation, forward_validated) "
                           "are set only by the orchestrator from independent backtests and audits."};
        store::NewDecision row;
        row.session_id = session;
        row.task_id = task->id;
        row.agent_id = who->caller.id;
        row.subject_kind = subject.kind;
        row.subject_id = subject.id;
        row.title = *title;
        row.decision = *decision;
        row.rationale = *rationale;
        return as_checked(store::insert_decision(*store, std::move(row)));
    }();
    if (!stored)
        return std::move(stored).release_error();

    // A decision without a subject id gets a JSON null here, so the event and the reply carry the
    // key either way.
    auto subject_id = stored->subject_id ? json(*stored->subject_id) : json();
    auto event = events::NewEvent::of("decision_recorded", fmt::format("{} decided: {}", who->caller.id, stored->title));
    event = events::with_detail(std::move(event), json{{"decisionId", stored->id},
                                                       {"subjectKind", stored->subject_kind},
                                                       {"subjectId", subject_id}});
    if (!refs.refs.empty())
        event.refs = refs.refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Kb, stored->id);
    json answer{{"decisionId", stored->id}, {"subjectId", subject_id}, {"subjectKind", stored->subject_kind}};
    return LabToolReply{std::move(answer), stored->id, refs.refs};
}

ToolAnswer cycle_summary(LabToolCall const& call) {
    auto const& args = call.args;
    auto summary = rules::required_str_arg(args, "summary", text_limit);
    if (!summary)
        return std::move(summary).release_error();
    std::optional<json> digest;
    // args.find() is reached only for an object. A number, a null or a blank string leaves digest
    // empty and is refused below, while an empty object or array is accepted.
    if (auto found = args.is_object() ? args.find("stateDigest") : args.end(); args.is_object() && found != args.end()) {
        if (found->is_object() || found->is_array())
            digest = *found;
        else if (found->is_string() && !unicode::is_blank(found->get_ref<std::string const&>()))
            digest = unicode::trim(found->get_ref<std::string const&>());
    }
    if (!digest)
        return Refusal{"Missing required argument \u201cstateDigest\u201d (an object or a compact text)."};

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto session = run_session(*call.run);
    auto stored = [&]() -> Checked<store::KbEntry> {
        auto store = who->lab->store();
        auto task = chief_task(*store, call, who->caller, {TaskKind::Plan, TaskKind::Report});
        if (!task)
            return std::move(task).release_error();
        // The answer has three forms: a failed lookup, no summary yet, or the id of an earlier
        // one. A second call for the same task is refused with that id and inserts nothing.
        auto earlier = store::task_summary_id(*store, task->id);
        if (!earlier)
            return Refusal{earlier.error().fmt()};
        if (*earlier)
            return Refusal{fmt::format("This task already stored its cycle summary ({}); one per task.", **earlier)};
        auto text = digest->is_string() ? digest->get<std::string>()
                                        : fmt::format("```json\n{}\n```", digest->dump(2, ' ', false,
                                                                                       json::error_handler_t::replace));
        // The limit applies to the rendered text, not to the argument as sent. {"a":1} grows from
        // 7 to 12 characters by indenting, and the code fence adds 12 more, so an indented object
        // may take up to 19988.
        if (unicode::length(text) > text_limit)
            return Refusal{"\u201cstateDigest\u201d is too long (at most 20000 characters); keep it compact."};
        store::NewKbEntry row;
        row.kind = store::KbKind::Summary;
        row.title = fmt::format("Cycle {} summary \u2014 {}", task->cycle, session.value_or("no session"));
        row.body = fmt::format("{}\n\n## State digest\n\n{}\n", *summary, text);
        row.session_id = session;
        row.task_id = task->id;
        row.agent_id = who->caller.id;
        // The stored entry points back to its task and session, whereas the refs built after the
        // lambda point to the entry itself, for the event and the reply.
        Refs refs;
        refs.task_id = task->id;
        refs.session_id = session;
        row.refs = refs;
        return as_checked(store::insert_kb_entry(*store, std::move(row)));
    }();
    if (!stored)
        return std::move(stored).release_error();

    Refs refs;
    refs.kb_id = stored->id;
    auto event = events::NewEvent::of("cycle_summary", stored->title);
    event.refs = refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Kb, stored->id);
    return LabToolReply{json{{"kbId", stored->id}, {"title", stored->title}}, stored->id, refs};
}

ToolAnswer session_end(LabToolCall const& call) {
    auto reason = rules::required_str_arg(call.args, "reason", 2000);
    if (!reason)
        return std::move(reason).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto session = run_session(*call.run);
    auto stored = [&]() -> Checked<store::Decision> {
        auto store = who->lab->store();
        auto task = chief_task(*store, call, who->caller, {TaskKind::Plan, TaskKind::ChiefReview});
        if (!task)
            return std::move(task).release_error();
        // Tested after the guard, so a caller with the wrong task gets the guard's refusal first.
        // Past the lambda a stored row implies a session, which is what makes *session valid in
        // the signal and the reply.
        if (!session)
            return Refusal{"There is no active session to end."};
        store::NewDecision row;
        row.session_id = session;
        row.task_id = task->id;
        row.agent_id = who->caller.id;
        row.subject_kind = "session";
        row.subject_id = session;
        // Title and decision are fixed texts, so the agent's own words appear only as the
        // rationale.
        row.title = "End the session early";
        row.decision = "end_session";
        row.rationale = *reason;
        return as_checked(store::insert_decision(*store, std::move(row)));
    }();
    if (!stored)
        return std::move(stored).release_error();

    auto event = events::NewEvent::of("session_end_requested",
                                      fmt::format("{} ends the session early: {}", who->caller.id,
                                                  rules::clip_text(*reason, title_in_event)));
    event.level = events::EventLevel::Warning;
    event = events::with_detail(std::move(event), json{{"decisionId", stored->id}, {"reason", *reason}});
    record_run_event(call, std::move(event));
    // Sent after the insert has succeeded and the event is recorded, so the signal does not go out
    // for a request that was refused or could not be stored.
    inbox::send_signal(*call.app, inbox::EndEarly{*session, *reason});
    json answer{{"decisionId", stored->id},
                {"note", "The orchestrator stops new work; finish this task, then write the final report when asked."},
                {"sessionId", *session}};
    return LabToolReply{std::move(answer), stored->id, {}};
}

}  // namespace orvo::lab::tools
