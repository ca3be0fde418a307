/*
 * Creates a new lab agent on behalf of a manager. agent_create reads the arguments first, then
 * checks them against the caller, the roster and the store, and uses check_agent_profiles to
 * settle the tool profiles before the row is inserted. The event, the published agent list and the
 * answer are built from the inserted record, so a refused call reaches none of them.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/research/research.h"
#include "lab/home/roster.h"
#include "lab/home/settings.h"
#include "lab/store/agents.h"
#include "lab/store/ids.h"

namespace orvo::lab::tools {

namespace {

// The profiles a new agent may have, in their canonical order.
constexpr std::array<std::string_view, 6> open_profiles = {"core", "data", "analysis", "hypothesis", "critic", "web"};
// Kept as a list of its own so that a reserved profile is refused with a different sentence from
// an unknown one.
constexpr std::array<std::string_view, 4> fixed_role_profiles = {"manage", "chief", "backtest", "audit"};

template <class List>
bool holds(List const& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Returns a normalised list rather than the request itself: "Web", " data " and "web" without
// criticOf give core, data, web.
Checked<std::vector<std::string>> check_agent_profiles(std::vector<std::string> const& requested, bool critic_of) {
    std::vector<std::string> wanted;
    for (auto const& item : requested) {
        auto profile = unicode::lower_ascii(unicode::trim(item));
        // Compared after trimming and lower-casing, so repeats in another spelling are dropped
        // instead of refused.
        if (holds(wanted, profile))
            continue;
        if (holds(fixed_role_profiles, profile))
            return Refusal{fmt::format("The \"{}\" profile belongs to a fixed role of the organisation and can't be "
                                       "given to a new agent. Allowed: core, data, analysis, hypothesis, critic, web.",
                                       profile)};
        if (!holds(open_profiles, profile))
            return Refusal{fmt::format(
                "\"{}\" is not a tool profile. Allowed for new agents: core, data, analysis, hypothesis, critic, web.",
                profile)};
        wanted.push_back(std::move(profile));
    }
    // Being a critic follows from criticOf: the profile is added when an agent is reviewed and
    // refused when none is. Adding it to a list that already has it does no harm, because the
    // result is rebuilt below.
    if (critic_of) {
        if (holds(wanted, "hypothesis"))
            return Refusal{"A critic reviews hypotheses; it can't have the hypothesis profile as well."};
        wanted.push_back("critic");
    } else if (holds(wanted, "critic")) {
        return Refusal{"The critic profile needs criticOf (the agent it reviews)."};
    }
    // Core is present even for an empty request. The loop walks the canonical list, not the
    // request, which fixes the order and removes duplicates; core is skipped there so it appears
    // once.
    std::vector<std::string> profiles{"core"};
    for (auto profile : open_profiles)
        if (profile != "core" && holds(wanted, profile))
            profiles.emplace_back(profile);
    return profiles;
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::research {

using nlohmann::json;

namespace {

// Limits the combined text of title, creator and reason; the row keeps the full reason in a field
// of its own.
constexpr std::size_t description_limit = 500;

// Plain ASCII ranges keep the answer independent of the locale; blanks and quotes are refused.
bool model_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-./:@[]_").find(c) != std::string_view::npos;
}

// The managers a new agent of the caller may report to.
std::vector<std::string_view> allowed_managers(std::string_view caller) {
    if (caller == cqro_id) return {cqro_id, head_ta_id};
    return {head_ta_id};
}

}  // namespace

ToolAnswer agent_create(LabToolCall const& call) {
    // Arguments that are not an object read as an empty one, so the call ends at the first
    // required argument. The reference keeps the temporary alive for the whole function.
    auto const& args = call.args.is_object() ? call.args : json::object();
    auto model = rules::optional_text_arg(args, "model", 100);
    // Two layers again: the outer one is a bad argument, the inner one a model that was not given,
    // which skips the character check.
    if (!model)
        return std::move(model).release_error();
    if (*model && !std::all_of((*model)->begin(), (*model)->end(), model_char))
        return Refusal{fmt::format("\"{}\" is not a model name.", **model)};
    std::optional<std::string> effort;
    // An effort that is missing, blank or not a string leaves the field unset; only a non-blank
    // string outside the known levels is refused.
    if (auto found = args.find("effort"); found != args.end() && found->is_string()) {
        auto text = unicode::trim(found->get_ref<std::string const&>());
        if (!text.empty()) {
            // The lower-case form is compared and stored, while the refusal quotes the text as the
            // agent wrote it.
            auto level = unicode::lower_ascii(text);
            if (std::find(std::begin(EFFORT_LEVELS), std::end(EFFORT_LEVELS), level) == std::end(EFFORT_LEVELS))
                return Refusal{
                    fmt::format("\"{}\" is not an effort level (use {}).", text, fmt::join(EFFORT_LEVELS, ", "))};
            effort = level;
        }
    }
    auto name = rules::required_str_arg(args, "name", 80);
    if (!name)
        return std::move(name).release_error();
    auto title = rules::required_str_arg(args, "title", 120);
    if (!title)
        return std::move(title).release_error();
    auto reports_to = rules::required_str_arg(args, "reportsTo", 64);
    if (!reports_to)
        return std::move(reports_to).release_error();
    auto critic_of = rules::optional_text_arg(args, "criticOf", 64);
    if (!critic_of)
        return std::move(critic_of).release_error();
    auto reason = rules::required_str_arg(args, "reason", 2000);
    if (!reason)
        return std::move(reason).release_error();
    auto prompt = rules::required_str_arg(args, "systemPrompt", 30000);
    if (!prompt)
        return std::move(prompt).release_error();
    auto requested = rules::string_list_arg(args, "profiles", 10, 20);
    if (!requested)
        return std::move(requested).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto const& caller = who->caller.id;
    // Called on the spot, so each check can return its own refusal and the code below has a single
    // failure to handle. It captures by reference, and everything it uses outlives it.
    auto created = [&]() -> Checked<store::DynamicAgent> {
        auto store = who->lab->store();
        // The task itself is not used: this only refuses a run whose task id can't be loaded. A
        // run without a task id passes.
        if (auto task = run_task(*store, *call.run); !task)
            return std::move(task).release_error();
        if (caller != cqro_id && caller != head_ta_id)
            return Refusal{fmt::format("Only the CQRO and the Head of TA create agents, not {}.", caller)};
        auto managers = allowed_managers(caller);
        if (std::find(managers.begin(), managers.end(), *reports_to) == managers.end())
            return Refusal{fmt::format("A new agent of yours reports to {} \u2014 not to {}.",
                                       fmt::join(managers, " or "), *reports_to)};
        // Points into the roster held by `who`, which must stay unchanged while this is in use.
        // Null means the new agent is not a critic.
        AgentBrief const* reviewed = nullptr;
        if (*critic_of) {
            auto found = std::find_if(who->roster.begin(), who->roster.end(),
                                      [&](AgentBrief const& a) { return a.id == **critic_of; });
            if (found == who->roster.end())
                return Refusal{fmt::format("criticOf: unknown agent \"{}\".", **critic_of)};
            reviewed = &*found;
            // From here the reviewed agent must propose hypotheses, have no critic yet and share
            // the new agent's manager, which gives it at most one critic within the same reporting
            // line.
            if (!holds(reviewed->profiles, "hypothesis"))
                return Refusal{fmt::format("{} does not propose hypotheses, so it needs no critic.", reviewed->id)};
            if (reviewed->critic_id)
                return Refusal{fmt::format("{} already has a critic ({}).", reviewed->id, *reviewed->critic_id)};
            if (reviewed->reports_to != *reports_to)
                return Refusal{fmt::format("A critic reports to the manager of the agent it reviews ({}).",
                                           reviewed->reports_to.value_or("none"))};
        }
        // Must follow the criticOf checks, since whether an agent is reviewed decides if the
        // critic profile is added or refused.
        auto profiles = check_agent_profiles(*requested, reviewed != nullptr);
        if (!profiles)
            return std::move(profiles).release_error();
        store::NewAgent row;
        // A critic takes the department of the agent it reviews. Otherwise profiles set the role
        // and the manager sets the department: hypothesis under head-ta gives Analyst in
        // Technical, data alone under cqro gives Engineer in Other.
        if (reviewed) {
            row.role = AgentRole::Critic;
            row.department = reviewed->department;
        } else {
            row.role = holds(*profiles, "hypothesis") ? AgentRole::Analyst : AgentRole::Engineer;
            row.department = *reports_to == head_ta_id ? Department::Technical : Department::Other;
        }
        // Records cited in the reason are checked before the insert, so a bad citation leaves no
        // agent behind.
        if (auto refused = store::check_cited_ids(*store, {*reason}))
            return Refusal{*refused};
        row.name = *name;
        row.title = *title;
        row.description = rules::clip_text(fmt::format("{}. Created by {}: {}", *title, caller, *reason), description_limit);
        row.reports_to = *reports_to;
        row.critic_of = *critic_of;
        row.model = *model;
        row.effort = effort;
        row.profiles = *profiles;
        row.system_prompt = *prompt;
        row.created_by = caller;
        row.created_reason = *reason;
        row.session_id = run_session(*call.run);
        // The insert comes last, after each refusal above, and its result supplies the id and code
        // used below.
        return as_checked(store::insert_agent(*store, std::move(row)));
    }();
    if (!created)
        return std::move(created).release_error();

    auto const& a = *created;
    // An absent critic or manager becomes JSON null, so the keys stay present in both the event
    // and the answer.
    auto critic = a.critic_of ? json(*a.critic_of) : json();
    auto reports = a.reports_to ? json(*a.reports_to) : json();
    auto event =
        events::NewEvent::of("agent_created", fmt::format("{} created {} ({}): {}", caller, a.id, a.code, a.title));
    event = events::with_detail(std::move(event), json{{"agentId", a.id},
                                                       {"code", a.code},
                                                       {"role", role_text(a.role)},
                                                       {"reportsTo", reports},
                                                       {"criticOf", critic},
                                                       {"profiles", a.profiles},
                                                       {"reason", a.created_reason}});
    // Recorded and published only once the agent is stored.
    record_run_event(call, std::move(event));
    events::publish_agents(*call.app);
    json answer{{"agentId", a.id},
                {"code", a.code},
                {"role", role_text(a.role)},
                {"department", department_text(a.department)},
                {"reportsTo", reports},
                {"criticOf", critic},
                {"profiles", a.profiles},
                {"note", "The agent exists now; give it work with lab_delegate."}};
    // The new id doubles as the summary for the activity log.
    return LabToolReply{std::move(answer), a.id, {}};
}

}  // namespace orvo::lab::tools::research
