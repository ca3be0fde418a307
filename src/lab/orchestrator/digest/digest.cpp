/*
 * Writes the texts that brief an agent on its task. session_digest appends one section after
 * another to a single string, and build_task_brief chooses between that digest and narrower
 * contexts by task kind before filling the template. Most sections read the store and can fail,
 * and a failure drops the whole text instead of returning it with a gap. The lists are capped to
 * keep the brief at a manageable length.
 */
#include "lab/orchestrator/digest/digest.h"

#include <map>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/decisions.h"
#include "lab/store/experiments.h"
#include "lab/store/kb.h"

namespace orvo::lab::orchestrator::digest {

using store::HypothesisStatus;
using store::StoreResult;
using store::TaskKind;

namespace {

// Tested is still open here because no verdict has been reached. Rejected and Inconclusive go to
// the closed list and Validated to its own; a status outside these groups would appear in none of
// them.
bool is_open(HypothesisStatus s) {
    return s == HypothesisStatus::Proposed || s == HypothesisStatus::Researching ||
           s == HypothesisStatus::UnderCriticism || s == HypothesisStatus::NeedsRevision ||
           s == HypothesisStatus::ApprovedForTesting || s == HypothesisStatus::Tested;
}

StoreResult<void> knowledge_section(store::LabStore& store, std::string& out) {
    // The limit also bounds the figures below: the total and the counts per kind cover the entries
    // fetched, so at most 1000.
    auto entries = TRY(store::list_kb_entries(store, {.limit = 1000}));
    std::map<std::string_view, std::size_t> counts;
    // The map sorts by the text of the kind, so the pairs come out in the same order whatever
    // order the entries have. Two entries of one kind and one of another print as 3 entries,
    // followed by both counts.
    for (auto const& e : entries) ++counts[store::kind_text(e.kind)];
    std::string pairs;
    for (auto const& [kind, n] : counts) pairs += fmt::format("{}{} {}", pairs.empty() ? "" : ", ", kind, n);
    out += fmt::format("#### Knowledge base\n- {} entries{}\n", entries.size(),
                       entries.empty() ? std::string() : fmt::format(" ({})", pairs));
    return store::done();
}

StoreResult<void> hypothesis_sections(store::LabStore& store, std::string& out) {
    auto all = TRY(store::query_hypotheses(store, {}));
    // The three lists hold pointers into this vector, so it must stay alive and unchanged until
    // the last of them is written.
    std::vector<store::Hypothesis const*> open, closed, validated;
    for (auto const& h : all) {
        if (is_open(h.status)) open.push_back(&h);
        else if (h.status == HypothesisStatus::Rejected || h.status == HypothesisStatus::Inconclusive) closed.push_back(&h);
        else if (h.status == HypothesisStatus::Validated) validated.push_back(&h);
    }
    out += fmt::format("\n#### Open hypotheses ({})\n", open.size());
    if (open.empty()) out += "- none\n";
    // The heading gives the full count while the list stops early: with 55 open hypotheses it says
    // 55 and 40 lines follow. The closed list works the same way with 25.
    for (std::size_t i = 0; i < open.size() && i < 40; ++i) {
        auto const& h = *open[i];
        out += fmt::format("- {} [{}] {} · {} · open critical {}, major {}\n", h.id, store::status_text(h.status),
                           h.author_agent, compact(h.title, 140), h.open_critical, h.open_major);
    }
    out += fmt::format("\n#### Rejected or inconclusive ({})\n", closed.size());
    if (closed.empty()) out += "- none\n";
    for (std::size_t i = 0; i < closed.size() && i < 25; ++i) {
        auto const& h = *closed[i];
        out += fmt::format("- {} [{}] {} — {}\n", h.id, store::status_text(h.status), compact(h.title, 120),
                           compact(h.final_verdict.value_or("no verdict text"), 160));
    }
    // Unlike the two lists above, this one leaves out its heading when empty and does not print
    // "none".
    if (!validated.empty()) out += "\n#### Validated (set by the orchestrator)\n";
    for (std::size_t i = 0; i < validated.size() && i < 20; ++i)
        out += fmt::format("- {} {}\n", validated[i]->id, compact(validated[i]->title, 140));
    return store::done();
}

StoreResult<void> decision_section(store::LabStore& store, std::string& out) {
    auto decisions = TRY(store::list_decisions(store, {.limit = 10}));
    out += "\n#### Recent decisions\n";
    if (decisions.empty()) out += "- none\n";
    for (auto const& d : decisions)
        out += fmt::format("- {} {} · {} {} · {} — {}\n", d.id, d.agent_id, d.subject_kind, d.subject_id.value_or(""),
                           compact(d.decision, 60), compact(d.title, 120));
    return store::done();
}

StoreResult<void> strategy_section(store::LabStore& store, std::string& out) {
    auto strategies = TRY(store::list_strategies(store));
    out += fmt::format("\n#### Strategies and verdicts ({})\n", strategies.size());
    if (strategies.empty()) out += "- none\n";
    // Each strategy shown costs one more query for its backtests, so the cap of 20 limits the
    // queries as well as the text: at most 20 of them and 100 backtest lines.
    for (std::size_t i = 0; i < strategies.size() && i < 20; ++i) {
        auto const& s = strategies[i];
        out += fmt::format("- {} \"{}\" · status {} · v{} ({}) · holdoutReady {}\n", s.id, compact(s.name, 80),
                           store::status_text(s.status), s.current_version, s.current_version_id.value_or("—"),
                           s.holdout_ready ? "yes" : "no");
        auto backtests = TRY(store::list_backtests(store, {.limit = 5, .strategy_id = s.id}));
        // Mode and verdict serve as indexes into the name arrays, so those arrays must keep the
        // order of their enums.
        for (auto const& b : backtests)
            out += fmt::format("  - {} v{} {} · {} · verdict {}{}\n", b.id, b.version,
                               store::backtest_mode_names[static_cast<int>(b.mode)], store::status_text(b.status),
                               store::backtest_verdict_names[static_cast<int>(b.verdict)],
                               b.verdict_reason ? " — " + compact(*b.verdict_reason, 140) : std::string());
    }
    return store::done();
}

StoreResult<void> testing_section(store::LabStore& store, SessionRow const& session, std::string& out) {
    // Trials are counted by mission and not by session, so variants tried in other sessions of the
    // mission belong to the same family.
    auto const& family = session.session.mission_id;
    auto stats = TRY(store::trial_family_stats(store, family));
    auto holdouts = TRY(store::count_final_holdout_backtests(store, std::nullopt));
    out += fmt::format(
        "\n#### Multiple testing\n- Mission trial count: {} variants (family {}); final-holdout evaluations so far: {}\n",
        stats.n_trials, family, holdouts);
    return store::done();
}

void time_section(store::LabStore& store, SessionRow const& session, std::string& out) {
    auto const& s = session.session;
    // A missing deadline, or one for which no remaining time can be worked out, counts as 0
    // seconds left; the line then shows a dash if no deadline is set.
    auto left = s.deadline_at ? seconds_until(store, *s.deadline_at).value_or(0) : 0;
    out += fmt::format("\n#### Time\n- {} left (deadline {}); cycle {}; tasks so far: {} done, {} failed\n",
                       core::human_duration(left), s.deadline_at.value_or("—"), s.cycle, s.counters.tasks_done,
                       s.counters.tasks_failed);
}

StoreResult<void> summary_section(store::LabStore& store, SessionRow const& session, std::string& out) {
    auto const& s = session.session;
    auto entry = TRY(store::latest_kb_summary(store, s.id));
    // In the first cycle the session has usually written no summary yet, so the lookup is repeated
    // without a session. From cycle 2 on, a missing summary is reported as "none" and not filled
    // from elsewhere.
    if (!entry && s.cycle <= 1) entry = TRY(store::latest_kb_summary(store, std::nullopt));
    out += "\n#### Last cycle summary\n";
    if (!entry) out += "none\n";
    else out += fmt::format("{} ({}):\n{}\n", entry->id, entry->created_at, trim_cut(entry->body, 3000));
    return store::done();
}

StoreResult<void> earlier_knowledge_section(store::LabStore& store, SessionRow const& session, std::string& out) {
    auto reports = TRY(store::list_kb_entries(store, {.kind = store::KbKind::Report, .limit = 3}));
    auto lessons = TRY(store::list_kb_entries(store, {.kind = store::KbKind::Lesson, .limit = 10}));
    auto errors = TRY(store::list_kb_entries(store, {.kind = store::KbKind::Error, .limit = 10}));
    out += "\n#### Knowledge from previous sessions\n";
    if (reports.empty() && lessons.empty() && errors.empty())
        out += "- No earlier session reports, lessons or data errors are stored yet.\n";
    // Reports of the current session are left out, as the heading promises earlier ones. A report
    // without a session id differs from any id, so it is kept and shown with "?".
    for (auto const& r : reports)
        if (r.session_id != session.session.id)
            out += fmt::format("- Report {} ({}): {}\n", r.id, r.session_id.value_or("?"), trim_cut(r.body, 1500));
    for (auto const& l : lessons) out += fmt::format("- Lesson {}: {}\n", l.id, compact(l.title, 160));
    for (auto const& e : errors) out += fmt::format("- Error {}: {}\n", e.id, compact(e.title, 160));
    out += "Search the Knowledge Base (lab_kb_search) for everything else before planning.\n";
    return store::done();
}

}  // namespace

// Most sections begin with a line break of their own, which leaves a blank line between them, and
// the final trim removes what trails. Reordering the calls reorders what the agent reads.
StoreResult<std::string> session_digest(store::LabStore& store, CycleEnv const& env, SessionRow const& session) {
    std::string out;
    TRY(knowledge_section(store, out));
    TRY(hypothesis_sections(store, out));
    TRY(decision_section(store, out));
    TRY(strategy_section(store, out));
    TRY(testing_section(store, session, out));
    // The sources text ends each of its lines with a line break; trimming it first keeps the gap
    // to the next heading the same.
    out += "\n#### Data\n" + unicode::trim_end(env.sources) + "\n";
    time_section(store, session, out);
    TRY(summary_section(store, session, out));
    // Appears once two cycles in a row have brought nothing new. The section only tells the agent
    // about the limit; nothing is ended here.
    if (session.idle_cycles >= 2)
        out += fmt::format(
            "\n#### No-progress guard\nThe last {} cycles produced no new records (no hypotheses, reviews, experiments, "
            "decisions, strategies, backtests or audits). Justify continuing with a materially different approach in "
            "this plan, or end the session with lab_session_end and the reason. A third such cycle ends the session "
            "automatically.\n",
            session.idle_cycles);
    // Only the first cycle gets the knowledge of earlier sessions in full; later cycles are left
    // to search for it.
    if (session.session.cycle < 2) TRY(earlier_knowledge_section(store, session, out));
    // create_task stores specs in this checkpoint when the cycle is at its cap. Listing them tells
    // the planner what is already queued, so that it need not ask for the same work again.
    auto state = core::read_checkpoint(session);
    if (!state.deferred.empty()) {
        std::string lines;
        for (auto const& spec : state.deferred)
            lines += fmt::format("{}- {} for {}: {}", lines.empty() ? "" : "\n", store::kind_text(spec.kind), spec.agent_id,
                                 compact(spec.title, 120));
        out += fmt::format("\n#### Workflow tasks waiting for room in this cycle\n{}\n", lines);
    }
    return unicode::trim_end(out);
}

StoreResult<std::string> build_task_brief(store::LabStore& store, CycleEnv const& env, SessionRow const& session,
                                          store::LabTask const& task, registry::AgentDefinition const& agent,
                                          std::uint64_t wall_time_secs, std::uint32_t tool_budget) {
    auto const& refs = task.refs;
    std::string context;
    // Plans and reports need the view of the whole session, while the other kinds get only what
    // their references point to. There is no default case, so a compiler that checks enum switches
    // can point out a new kind; until it is handled, its context would stay empty.
    switch (task.kind) {
    case TaskKind::Plan:
    case TaskKind::Report: context = TRY(session_digest(store, env, session)); break;
    case TaskKind::Manage:
    case TaskKind::Research:
    case TaskKind::Data: context = TRY(refs_context(store, task)); break;
    case TaskKind::Critique:
    case TaskKind::Revision:
        // A task without the reference gets the literal "none", so its brief is still filled and
        // the store is not asked. The lookup, and the early return on its failure, happen only
        // when the id is present.
        context = refs.hypothesis_id ? TRY(hypothesis_dossier(store, *refs.hypothesis_id, false)) : "none";
        break;
    case TaskKind::DeptReview:
    case TaskKind::ChiefReview:
        context = refs.hypothesis_id ? TRY(hypothesis_dossier(store, *refs.hypothesis_id, true)) : "none";
        break;
    case TaskKind::Backtest:
        // A backtest can be requested before it is tied to a strategy version; it then falls back
        // to the general context built from its references.
        context = refs.strategy_version_id ? TRY(strategy_version_section(store, *refs.strategy_version_id))
                                           : TRY(refs_context(store, task));
        break;
    case TaskKind::Audit: context = refs.backtest_id ? TRY(backtest_context(store, *refs.backtest_id)) : "none"; break;
    }
    // Fetched for each kind of task, so a failure here stops the brief even when the context was
    // built.
    auto objections = TRY(objections_table(store, task));
    auto values = brief_values(store, session, task, agent, context, objections, wall_time_secs, tool_budget);
    auto templates = brief_templates(env);
    return fill_brief(*templates, task.kind, values);
}

}  // namespace orvo::lab::orchestrator::digest
