/*
 * Assembles the JSON that tells an agent who it is, what its task, session and mission are, and
 * how many tool calls it has left. context looks up the task and session by the ids in the run and
 * passes the records to small builders, one for each larger member of the answer. A run may have
 * no task or no session, and the members that depend on them are then null. A lookup that fails
 * ends the whole answer with a refusal, so an agent does not get a partial picture.
 */
#include "lab/agents/tools/view/context.h"

#include <algorithm>

#include "common/time_text.h"
#include "common/unicode.h"
#include "lab/agents/tools/task_tools.h"
#include "lab/agents/tools/view/values.h"
#include "lab/store/refs.h"
#include "lab/store/missions.h"
#include "lab/store/sessions.h"
#include "lab/store/task_products.h"

namespace orvo::lab::tools::view {

using nlohmann::json;

namespace {

// Pairs a key of createdInThisTask with the kind of record to look up. task_value walks the table
// below, so a further list needs only a new row there.
struct CreatedList {
    char const* key;
    store::TaskProduct product;
};
constexpr CreatedList created_lists[] = {
    {"hypotheses", store::TaskProduct::Hypotheses},
    {"experiments", store::TaskProduct::Experiments},
    {"reviews", store::TaskProduct::Reviews},
    {"decisions", store::TaskProduct::Decisions},
    {"kb", store::TaskProduct::Kb},
    {"tasks", store::TaskProduct::Tasks},
    {"backtests", store::TaskProduct::Backtests},
    {"audits", store::TaskProduct::Audits},
    {"dataSyncs", store::TaskProduct::DataSyncs},
    {"strategyVersions", store::TaskProduct::StrategyVersions},
};

// Empty text or white space counts as no id, so context skips the lookup instead of refusing the
// call.
std::optional<std::string> present(std::string const& id) {
    auto trimmed = unicode::trim(id);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

json optional_text(std::optional<std::string> const& text) { return text ? json(*text) : json(nullptr); }

json optional_number(std::optional<std::int64_t> n) { return n ? json(*n) : json(nullptr); }

json you_value(ContextInput const& input) {
    auto const& self = input.self;
    auto reports = json::array();
    // Takes only agents that report to the caller itself, not those further down. Disabled ones
    // are listed too, with their flag, so that a manager can see who is out of use.
    for (auto const& agent : input.roster)
        if (agent.reports_to && *agent.reports_to == self.id)
            reports.push_back(
                {{"id", agent.id}, {"title", agent.title}, {"role", role_text(agent.role)}, {"enabled", agent.enabled}});
    // profiles comes from the run here, while cycle_value tests the profiles of the roster entry.
    return tools::json_object_skip_nulls({
        {"id", self.id},
        {"code", self.code},
        {"title", self.title},
        {"role", role_text(self.role)},
        {"department", department_text(self.department)},
        {"reportsTo", optional_text(self.reports_to)},
        {"critic", optional_text(self.critic_id)},
        {"criticOf", optional_text(self.critic_of)},
        {"profiles", input.call.run->profiles},
        {"directReports", std::move(reports)},
    });
}

Checked<json> task_value(store::LabStore& store, store::LabTask const& task, std::string const& now) {
    auto created = json::object();
    // One lookup for each row. The first that fails refuses the whole answer, since a missing list
    // could be taken to mean that nothing was created.
    for (auto const& list : created_lists) {
        auto ids = store::task_product_ids(store, list.product, task.id);
        if (!ids)
            return Refusal{ids.error().fmt()};
        created[list.key] = *ids;
    }
    std::optional<std::int64_t> elapsed;
    // Without a start time, or with one that can't be parsed, the value is null and not 0, which
    // would read as a task that has just begun.
    if (task.started_at)
        elapsed = minutes_between(*task.started_at, now);
    return tools::json_object_skip_nulls({
        {"id", task.id},
        {"kind", store::kind_text(task.kind)},
        {"title", task.title},
        {"instructions", rules::clip_text(task.instructions, instructions_chars)},
        {"refs", refs_value(task.refs)},
        {"cycle", task.cycle},
        {"attempt", task.attempts},
        {"createdBy", optional_text(task.created_by)},
        {"parentId", optional_text(task.parent_id)},
        {"startedAt", optional_text(task.started_at)},
        {"wallTimeLimitMinutes", wall_time_limit_minutes(task.kind)},
        {"minutesElapsed", optional_number(elapsed)},
        {"createdInThisTask", std::move(created)},
    });
}

json session_value(store::LabSession const& session, std::string const& now) {
    std::optional<std::int64_t> left;
    // Runs from now to the deadline, so it is positive while time is left and turns negative once
    // a full minute has passed: 150 seconds late gives -2.
    if (session.deadline_at)
        left = minutes_between(now, *session.deadline_at);
    // duration serves as an index into session_length_names, so the enumerators and the names must
    // keep the same order.
    return tools::json_object_skip_nulls({
        {"id", session.id},
        {"name", session.name},
        {"status", store::status_text(session.status)},
        {"duration", store::session_length_names[static_cast<int>(session.duration)]},
        {"cycle", session.cycle},
        {"startedAt", optional_text(session.started_at)},
        {"deadlineAt", optional_text(session.deadline_at)},
        {"minutesLeft", optional_number(left)},
    });
}

json mission_value(store::Mission const& mission) {
    auto objectives = json::array();
    // Numbered from 1 in the mission's order, so the second objective starts with "2. ".
    for (std::size_t i = 0; i < mission.objectives.size(); ++i)
        objectives.push_back(std::to_string(i + 1) + ". " + mission.objectives[i]);
    return {{"id", mission.id},
            {"name", mission.name},
            {"objective", mission.objective},
            {"markets", mission.markets},
            {"objectives", std::move(objectives)},
            {"holdoutStart", optional_text(mission.holdout_start)}};
}

json holdout_value(std::optional<std::string> const& start) {
    return {{"start", optional_text(start)},
            {"researchDataUntil", optional_text(rules::day_before(start))},
            {"note", start ? "Research and validation data end the day before the holdout start; it is never shown to "
                             "analyses."
                           : "Not frozen yet: it is frozen at the first successful price sync and never moves."}};
}

bool has_profile(AgentBrief const& agent, std::string_view profile) {
    return std::find(agent.profiles.begin(), agent.profiles.end(), profile) != agent.profiles.end();
}

Checked<json> cycle_value(store::LabStore& store, ContextInput const& input, store::LabTask const& task,
                          std::string const& session_id) {
    auto tasks = store::count_cycle_tasks(store, session_id, task.cycle);
    if (!tasks)
        return Refusal{tasks.error().fmt()};
    // Both the number and the count follow the task's cycle, not the one stored in the session.
    json cycle{{"number", task.cycle}, {"tasks", *tasks}, {"taskCap", input.max_tasks_per_cycle}};
    // Only an agent with the manage profile gets the delegation figures; for others the lookup of
    // child tasks is skipped.
    if (has_profile(input.self, "manage")) {
        auto children = store::list_child_tasks(store, task.id);
        if (!children)
            return Refusal{children.error().fmt()};
        // Children of other kinds do not count as delegations: one Manage, one Backtest and one
        // Research child give 2.
        auto delegated = std::count_if(children->begin(), children->end(), [](store::LabTask const& child) {
            return child.kind == store::TaskKind::Manage || child.kind == store::TaskKind::Research ||
                   child.kind == store::TaskKind::Data;
        });
        cycle["delegationsByThisTask"] = delegated;
        cycle["delegationCap"] = delegation_cap;
    }
    return cycle;
}

}  // namespace

json refs_value(Refs const& refs) { return sorted(events::refs_value(refs)); }

// The result is negative when `to` is earlier than `from`, and empty when either time can't be
// parsed.
std::optional<std::int64_t> minutes_between(std::string_view from, std::string_view to) {
    auto a = time_text::parse_rfc3339_ms(from);
    auto b = time_text::parse_rfc3339_ms(to);
    if (!a || !b)
        return std::nullopt;
    // 119,999 ms become 119 seconds and then 1 minute, and a gap of 59 seconds in either direction
    // gives 0.
    auto seconds = (*b - *a) / 1000;  // truncated toward zero
    return seconds / 60;
}

std::int64_t wall_time_limit_minutes(store::TaskKind kind) {
    using K = store::TaskKind;
    // There is no default label, so a compiler that warns about unhandled enumerators points out a
    // newly added kind. Until it has a case, it gets the 30 minutes at the end.
    switch (kind) {
    case K::Plan: return 25;
    case K::Manage: return 30;
    case K::Research: return 45;
    case K::Critique: return 30;
    case K::Revision: return 30;
    case K::DeptReview: return 20;
    case K::ChiefReview: return 20;
    case K::Backtest: return 60;
    case K::Audit: return 30;
    case K::Report: return 20;
    case K::Data: return 30;
    }
    return 30;
}

Checked<json> context(ContextInput const& input, store::LabStore& store) {
    // Read once and passed on, so the elapsed and the remaining minutes refer to the same moment.
    auto now = store.now_text();
    auto const& run = *input.call.run;
    auto task_id = present(run.task_id);
    auto session_id = present(run.session_id);

    std::optional<store::LabTask> task;
    // No id is fine, but an id that is given must lead to a task; otherwise the call is refused.
    if (task_id) {
        auto found = tools::require_task(*task_id, store);
        if (!found)
            return std::move(found).release_error();
        task = std::move(found).release_value();
    }
    std::optional<store::LabSession> session;
    if (session_id) {
        auto found = store::get_session(store, *session_id);
        if (!found)
            return Refusal{found.error().fmt()};
        session = std::move(*found);
    }
    // An error arrives here as a member of the result. A result with neither error nor mission is
    // valid and makes the mission member null.
    auto mission = store::session_mission(store, session_id);
    if (mission.error)
        return Refusal{*mission.error};
    // Holds the holdout start, which may be absent even on success; holdout_value then says that
    // it is not frozen yet. It is asked for without a session as well.
    auto holdout = tools::mission_for_run(store, session_id);
    if (!holdout)
        return std::move(holdout).release_error();

    // Set to null at the start, so that both are valid members when the run has no task.
    json task_member = nullptr;
    json cycle_member = nullptr;
    if (task) {
        auto built = task_value(store, *task, now);
        if (!built)
            return std::move(built).release_error();
        task_member = std::move(built).release_value();
        // The cycle needs both ids: the tasks are counted by session, and the cycle number comes
        // from the task.
        if (session_id) {
            auto cycle = cycle_value(store, input, *task, *session_id);
            if (!cycle)
                return std::move(cycle).release_error();
            cycle_member = std::move(cycle).release_value();
        }
    }
    // The counts are unsigned, so going below zero would wrap to a huge number. 12 calls of 50
    // leave 38, while 52 of 50 leave 0.
    auto left = input.calls_used >= input.budget ? 0u : input.budget - input.calls_used;
    json budget{{"toolCallsUsed", input.calls_used},
                {"toolCallsMax", input.budget},
                {"toolCallsLeft", left},
                {"note", "After the budget only lab_finish_task works; keep a few calls for submitting and finishing."}};
    return tools::json_object_skip_nulls({
        {"you", you_value(input)},
        {"task", std::move(task_member)},
        {"session", session ? session_value(*session, now) : json(nullptr)},
        {"mission", mission.mission ? mission_value(*mission.mission) : json(nullptr)},
        {"holdout", holdout_value(*holdout)},
        {"cycle", std::move(cycle_member)},
        {"budget", std::move(budget)},
        {"settings", {{"allowCustomCode", input.allow_custom_code}, {"allowWeb", input.allow_web}}},
    });
}

}  // namespace orvo::lab::tools::view
