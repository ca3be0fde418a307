/*
 * Lets a managing agent hand a piece of work to one of its direct reports as a child of its own
 * current task. delegate reads the arguments, finds the target in the roster and asks
 * check_delegation whether this agent may take this kind of task. It then looks at the children
 * the current task already has, to refuse repeats and limit their number, before it inserts the
 * new row. That row carries the parent id and creator, so the next call's checks see it. The
 * event, change notice and inbox signal follow a successful insert.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/research/research.h"
#include "lab/store/ids.h"

namespace orvo::lab::tools {

namespace {

bool has_profile(AgentBrief const& agent, std::string_view profile) {
    return std::find(agent.profiles.begin(), agent.profiles.end(), profile) != agent.profiles.end();
}

// The ids of the agents that report to `manager`, in roster order; critics and auditors left out on request.
std::string direct_reports(std::vector<AgentBrief> const& roster, std::string_view manager, bool workers_only) {
    std::vector<std::string> ids;
    for (auto const& agent : roster) {
        if (agent.reports_to != manager)
            continue;
        // Set when the list is meant to suggest valid targets: critics and auditors may report to
        // the manager, but check_delegation refuses them.
        if (workers_only && (agent.role == AgentRole::Critic || agent.role == AgentRole::Auditor))
            continue;
        ids.push_back(agent.id);
    }
    return fmt::format("{}", fmt::join(ids, ", "));
}

}  // namespace

// Settles the kind of the new task or explains the refusal. Who the agent is comes first, what it
// can do second, so a disabled or unrelated agent is turned down before its profiles matter. The
// returned kind is the requested one or the default, and both go through the same profile checks.
Checked<store::TaskKind> check_delegation(std::string_view caller, AgentBrief const& agent,
                                          std::optional<store::TaskKind> requested,
                                          std::vector<AgentBrief> const& roster) {
    if (agent.id == caller)
        return Refusal{"You can't delegate a task to yourself."};
    // An agent with no manager has an empty reports_to, which equals no caller, so it is refused
    // here and shown as reporting to "nobody".
    if (agent.reports_to != caller) {
        auto reports = direct_reports(roster, caller, true);
        return Refusal{fmt::format("{} does not report to you (it reports to {}). Delegate only to your direct "
                                   "reports: {}.",
                                   agent.id, agent.reports_to.value_or("nobody"), reports.empty() ? "none" : reports)};
    }
    if (agent.role == AgentRole::Critic)
        return Refusal{fmt::format(
            "{} is an independent critic: the workflow assigns its reviews, so it never receives delegated tasks.",
            agent.id)};
    if (agent.role == AgentRole::Auditor)
        return Refusal{fmt::format(
            "{} is an independent auditor: audits are created by the workflow after lab_backtest_report, never "
            "delegated.",
            agent.id)};
    if (!agent.enabled)
        return Refusal{fmt::format("{} is disabled in the lab settings and can't receive tasks.", agent.id)};
    // Without a requested kind the agent's profiles choose one. The result still goes through the
    // switch, so a default that does not fit the agent is refused like an explicit choice.
    auto kind = requested.value_or(store::default_task_kind(agent.profiles));
    switch (kind) {
    case store::TaskKind::Manage:
        if (!has_profile(agent, "manage"))
            return Refusal{fmt::format("{} is not a manager; delegate a research or data task instead.", agent.id)};
        return kind;
    case store::TaskKind::Research:
        // Research work ends in lab_hypothesis_submit, so the agent needs the "hypothesis"
        // profile. The head of backtesting gets its own hint, because backtests are requested with
        // another tool.
        if (!has_profile(agent, "hypothesis"))
            return Refusal{fmt::format("{} can't take research tasks (it does not submit hypotheses). {}", agent.id,
                                       agent.id == head_backtest_id
                                           ? "Backtests go through lab_backtest_request; use kind \"data\" for data checks."
                                           : "Use kind \"manage\" or \"data\" as fits its role.")};
        return kind;
    case store::TaskKind::Data:
        if (!has_profile(agent, "data"))
            return Refusal{fmt::format("{} has no data tools.", agent.id)};
        return kind;
    // Catches the kinds the workflow creates itself, such as Plan, Revision, DeptReview and
    // ChiefReview. A new kind also lands here until it gets a case above, and delegated_kind must
    // then be extended with it.
    default:
        return Refusal{fmt::format(
            "Delegated tasks are research, manage or data tasks, not {}; the workflow creates the others.",
            store::kind_text(kind))};
    }
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::research {

using nlohmann::json;

namespace {

// Integers as they are, fractions rounded half away from zero, anything else 0; then -10 to 10.
std::int64_t priority_arg(json const& args) {
    auto found = args.find(delegation_priority.name);
    // Only an absent argument takes the fallback; one that is present but not a number, such as a
    // string or null, ends at the 0 below.
    if (found == args.end()) return *delegation_priority.fallback;
    // Must come before the signed test, which is also true for unsigned values. Read as signed,
    // 18446744073709551615 would become -1; here it is cut to the maximum. No lower bound is
    // needed, as the value cannot be negative.
    if (found->is_number_unsigned())
        return std::min<std::uint64_t>(found->get<std::uint64_t>(), delegation_priority.max);
    if (found->is_number_integer())
        return std::clamp<std::int64_t>(found->get<std::int64_t>(), delegation_priority.min, delegation_priority.max);
    if (found->is_number_float()) {
        auto value = found->get<double>();
        // Clamping leaves NaN as it is, and rounding NaN to an integer has no defined result.
        if (std::isnan(value)) return 0;
        // Clamping comes first so that the rounded value fits the integer type: 1e300 becomes 10
        // before lround sees it. Within the range, 2.5 gives 3 and -2.5 gives -3.
        return std::lround(std::clamp(value, double(delegation_priority.min), double(delegation_priority.max)));
    }
    return 0;
}

// Has to name the same kinds that check_delegation accepts, since it picks the tasks that count as
// earlier delegations.
bool delegated_kind(store::TaskKind kind) {
    return kind == store::TaskKind::Manage || kind == store::TaskKind::Research || kind == store::TaskKind::Data;
}

}  // namespace

ToolAnswer delegate(LabToolCall const& call) {
    // Arguments that are not an object are replaced by an empty one, so the call goes on to the
    // normal checks for required arguments. The conditional yields a temporary, which the
    // reference keeps alive to the end of the function.
    auto const& args = call.args.is_object() ? call.args : json::object();
    auto agent_id = rules::required_str_arg(args, "agentId", 64);
    if (!agent_id)
        return std::move(agent_id).release_error();
    auto title = rules::required_str_arg(args, delegation_title.name, delegation_title.max);
    if (!title)
        return std::move(title).release_error();
    auto instructions = rules::required_str_arg(args, "instructions", 20000);
    if (!instructions)
        return std::move(instructions).release_error();
    auto kind = rules::optional_enum_arg<store::TaskKind>(args, "kind", store::task_kind_names);
    if (!kind)
        return std::move(kind).release_error();
    auto refs = store::parse_refs_argument(args);
    if (refs.refusal)
        return Refusal{*refs.refusal};
    auto priority = priority_arg(args);
    auto cap = settings::current(*call.app).maxTasksPerCycle;

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto const& caller = who->caller.id;
    auto created = [&]() -> Checked<store::LabTask> {
        auto store = who->lab->store();
        auto task = require_task(call.run->task_id, *store);
        if (!task)
            return std::move(task).release_error();
        // Research, data and review tasks cannot delegate, even when their agent has direct
        // reports.
        if (auto refused = require_task_kind(*task, {store::TaskKind::Plan, store::TaskKind::Manage}, "lab_delegate"))
            return Refusal{*refused};
        auto session = unicode::trim(call.run->session_id);
        if (session.empty())
            return Refusal{"Delegation needs an active research session."};
        auto agent = std::find_if(who->roster.begin(), who->roster.end(),
                                  [&](AgentBrief const& a) { return a.id == *agent_id; });
        if (agent == who->roster.end())
            return Refusal{fmt::format("Unknown agent \"{}\". Your direct reports: {}.", *agent_id,
                                       direct_reports(who->roster, caller, false))};
        auto resolved = check_delegation(caller, *agent, *kind, who->roster);
        if (!resolved)
            return std::move(resolved).release_error();
        auto children = store::list_child_tasks(*store, task->id);
        if (!children)
            return Refusal{children.error().fmt()};
        std::vector<store::LabTask const*> earlier;
        // A child counts only if this caller created it and its kind can be delegated, so tasks
        // the workflow hangs under the same parent use up none of the allowance. The pointers
        // refer into children, which must stay unchanged while they are in use.
        for (auto const& child : *children)
            if (child.created_by == caller && delegated_kind(child.kind))
                earlier.push_back(&child);
        // A repeat needs both the same agent and the same title, ignoring ASCII case: "Momentum
        // Study" after "momentum study" is refused for one agent but allowed for another. It is
        // tested before the limit, so a repeated call learns the id of the existing task instead
        // of being told the limit is reached.
        auto wanted = unicode::lower_ascii(*title);
        for (auto const* child : earlier)
            if (child->agent_id == agent->id && unicode::lower_ascii(unicode::trim(child->title)) == wanted)
                return Refusal{fmt::format("You already delegated \"{}\" to {} ({}); don't create it twice.",
                                           child->title, child->agent_id, child->id)};
        // The new task is not in earlier yet, so reaching max_delegations already refuses: the
        // last one allowed is made when max_delegations - 1 exist.
        if (earlier.size() >= max_delegations)
            return Refusal{fmt::format("This task already made {} delegations (at most {} per plan); focus on the most "
                                       "important questions.",
                                       earlier.size(), max_delegations)};
        // A second, wider limit: the one above covers this parent task, this one the session's
        // whole cycle, with the cap taken from the settings.
        if (auto refused = store::check_cycle_task_cap(*store, session, task->cycle, cap))
            return Refusal{*refused};
        if (auto refused = store::check_refs_exist(*store, refs.refs))
            return Refusal{*refused};
        store::NewTask row;
        row.agent_id = agent->id;
        row.title = *title;
        row.instructions = *instructions;
        row.session_id = session;
        // The parent id is what list_child_tasks looks up on the next call, and the copied cycle
        // keeps the child under the same cycle cap as its parent.
        row.parent_id = task->id;
        row.refs = refs.refs;
        row.created_by = caller;
        row.cycle = task->cycle;
        row.priority = priority;
        row.kind = *resolved;
        return as_checked(store::insert_task(*store, std::move(row)));
    }();
    if (!created)
        return std::move(created).release_error();

    // Built from the stored task, so the event and answer show the kind that was settled on, even
    // when the caller named none.
    auto const& t = *created;
    auto kind_word = store::kind_text(t.kind);
    Refs task_refs;
    task_refs.task_id = t.id;
    auto event = events::NewEvent::of("task_delegated", fmt::format("{} \u2192 {}: {}", caller, t.agent_id, t.title));
    event = events::with_detail(std::move(event),
                                json{{"taskId", t.id}, {"agentId", t.agent_id}, {"kind", kind_word}, {"cycle", t.cycle}});
    event.refs = task_refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Tasks, t.id);
    inbox::send_signal(*call.app, inbox::TaskDelegated{t.id});
    json answer{{"taskId", t.id},
                {"agentId", t.agent_id},
                {"kind", kind_word},
                {"cycle", t.cycle},
                {"status", store::status_text(t.status)}};
    return LabToolReply{std::move(answer), fmt::format("{} \u2192 {}", t.id, t.agent_id), task_refs};
}

}  // namespace orvo::lab::tools::research
