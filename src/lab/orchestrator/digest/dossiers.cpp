/*
 * Turns stored records into the plain Markdown text that briefs carry as context. A task's
 * references lead from refs_context to a dossier for each record it names, and the hypothesis,
 * agreement, strategy and backtest builders can also be called on their own. Each builder reads
 * the store, lays out the fields in a fixed order and cuts long free text, so one record cannot
 * fill the brief. A hypothesis, version or backtest that does not exist becomes a sentence in the
 * text, while a failed query in those builders goes back to the caller as an error. Nothing is
 * kept between calls.
 */
#include <fmt/format.h>

#include "common/time_text.h"
#include "common/unicode.h"
#include "lab/orchestrator/digest/digest.h"
#include "lab/store/agents.h"
#include "lab/store/backtests.h"
#include "lab/store/debate.h"
#include "lab/store/decisions.h"
#include "lab/store/experiments.h"
#include "lab/store/hypotheses.h"
#include "lab/store/kb.h"
#include "lab/store/strategies.h"

namespace orvo::lab::orchestrator::digest {

using store::StoreResult;

std::string cut(std::string_view text, std::size_t chars) { return unicode::clip(text, chars); }
// Trimming comes before the cut, so blanks at the front do not use up the character limit.
std::string trim_cut(std::string_view text, std::size_t chars) { return unicode::clip(unicode::trim_view(text), chars); }
// The limit counts characters after the white space is collapsed, so an indented or wrapped text
// keeps more of its words. The result has no line breaks and fits a list item.
std::string compact(std::string_view text, std::size_t chars) {
    return unicode::clip(unicode::collapse_white_space(text), chars);
}

// A line break or a bare "|" would end the row or the cell early. The text "a | b" over two lines
// becomes one line with "\|" in it, and a blank text becomes a dash so the column does not look
// forgotten.
std::string table_cell(std::string_view text) {
    auto cell = unicode::collapse_white_space(text);
    if (cell.empty()) return "—";
    std::string out;
    for (char c : cell) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string pretty_json(nlohmann::json const& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Both times are in milliseconds, so 1999 ms ahead gives 1 and 1999 ms ago gives -1. The result is
// negative for a time already past, and callers must expect that. It is also empty when the
// store's own time cannot be read.
std::optional<std::int64_t> seconds_until(store::LabStore& store, std::string_view time) {
    auto then = time_text::parse_rfc3339_ms(time);
    auto now = time_text::parse_rfc3339_ms(store.now_text());
    if (!then || !now) return std::nullopt;
    return (*then - *now) / 1000;
}

namespace {

// The separator is written only once the output holds something, so empty items at the front add
// none: "" and "a" give "a". The empty text stands in only for a list without items.
std::string joined(std::vector<std::string> const& items, std::string_view separator, std::string_view empty) {
    if (items.empty()) return std::string(empty);
    std::string out;
    for (auto const& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string trimmed_end(std::string text) { return unicode::trim_end(text); }

}  // namespace

// Lookups differ in how they fail. An error in the hypothesis or strategy part ends the whole
// call, while a parent task, experiment or knowledge base entry that fails to load or is not there
// just leaves its part out.
StoreResult<std::string> refs_context(store::LabStore& store, store::LabTask const& task) {
    std::string out;
    if (task.parent_id)
        if (auto parent = store::find_task(store, *task.parent_id); parent && *parent)
            out += fmt::format("Delegated from {} ({} task of {}): {}\n", (*parent)->id, store::kind_text((*parent)->kind),
                               (*parent)->agent_id, compact((*parent)->title, 200));
    auto const& refs = task.refs;
    // Each part starts with a line break of its own, which sets it off from the one before. The
    // dossier is asked for without the agreement document, which keeps this context shorter.
    if (refs.hypothesis_id) out += "\n" + TRY(hypothesis_dossier(store, *refs.hypothesis_id, false)) + "\n";
    if (refs.strategy_version_id) out += "\n" + TRY(strategy_version_section(store, *refs.strategy_version_id)) + "\n";
    if (refs.experiment_id)
        if (auto found = store::find_experiment(store, *refs.experiment_id); found && *found) {
            auto const& e = **found;
            // The summary is written as JSON on a single line, and as "null" when there is none.
            // It is cut at 1500 characters below, so a reader cannot count on it being complete
            // JSON.
            auto summary = e.summary ? e.summary->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
            // The status name is looked up by the enum's number, so the name array must keep the
            // order of the enumerators. The mode and verdict names further down depend on the same
            // rule.
            out += fmt::format("\nExperiment {} ({}, {}): {}\n", e.id, e.kind,
                               store::experiment_status_names[static_cast<int>(e.status)], trim_cut(summary, 1500));
        }
    if (refs.kb_id)
        if (auto found = store::find_kb_entry(store, *refs.kb_id); found && *found) {
            auto const& k = **found;
            out += fmt::format("\nKnowledge base {} ({}): {}\n{}\n", k.id, store::kind_text(k.kind), k.title,
                               trim_cut(k.body, 1500));
        }
    out = trimmed_end(std::move(out));
    // A task without usable references gets the word "none", so the caller never receives an empty
    // context from here.
    if (unicode::is_blank(out)) return std::string("none");
    return out;
}

StoreResult<std::string> hypothesis_dossier(store::LabStore& store, std::string_view hypothesis_id, bool with_agreement) {
    auto found = TRY(store::find_hypothesis(store, hypothesis_id));
    // A missing record is reported as text and not as an error, so a brief that refers to it can
    // still be built.
    if (!found) return fmt::format("{} was not found.", hypothesis_id);
    auto const& h = *found;
    auto out = fmt::format(
        "{} — {}\n- Author: {} · critic: {} · department: {} · status: {} · revision round: {} of 2\n- Markets: {}\n"
        "- Signal: {}\n- Rationale: {}\n- Data sources: {}\n- Calculation: {}\n- Availability: {}\n- Expected use: {}\n"
        "- Limitations: {}\n- Test design: {}\n- Uncertainty: {}\n- Open objections: critical {}, major {}\n",
        h.id, h.title, h.author_agent, h.critic_agent.value_or("not assigned"), department_text(h.department),
        store::status_text(h.status), h.revision, joined(h.markets, ", ", "none"), trim_cut(h.signal_name, 300),
        trim_cut(h.rationale, 1500), joined(h.data_sources, ", ", "none"), trim_cut(h.calculation, 1500),
        trim_cut(h.availability, 600), trim_cut(h.expected_use, 600), joined(h.limitations, "; ", "none"),
        trim_cut(h.test_design, 1000), store::uncertainty_text(h.uncertainty), h.open_critical, h.open_major);
    if (h.parent_id) out += fmt::format("- Parent hypothesis: {}\n", *h.parent_id);
    out += "\nEvidence:\n";
    // The evidence heading is printed even without items, with "- none" below it. Reviews and
    // decisions are treated differently: their headings appear only when there are rows.
    if (h.evidence.empty()) out += "- none\n";
    for (auto const& item : h.evidence) out += fmt::format("- {}: {}\n", item.experiment_id, compact(item.claim, 300));
    auto reviews = TRY(store::list_reviews_for_hypothesis(store, h.id));
    if (!reviews.empty()) out += "\nReviews:\n";
    for (auto const& r : reviews)
        out += fmt::format("- {} round {} by {}: {} — {}\n", r.id, r.round, r.reviewer_agent, store::verdict_text(r.verdict),
                           trim_cut(r.summary, 1200));
    // At most 20 decisions are fetched, and the loop below prints them in the reverse of the order
    // the store returned them.
    auto decisions = TRY(store::list_decisions(
        store, {.limit = 20, .subject_kind = std::string("hypothesis"), .subject_id = h.id}));
    if (!decisions.empty()) out += "\nDecisions:\n";
    for (auto d = decisions.rbegin(); d != decisions.rend(); ++d)
        out += fmt::format("- {} by {}: {} — {}\n", d->id, d->agent_id, d->decision, trim_cut(d->rationale, 800));
    // The document is cut as a whole at 6000 characters, so a long objection table can push out
    // the final statements, which come last in it.
    if (with_agreement) out += "\n" + trim_cut(TRY(agreement_document(store, h.id)), 6000);
    return trimmed_end(std::move(out));
}

// Unlike the dossier, this has no text of its own for an unknown hypothesis: whatever error the
// detail query gives goes to the caller.
StoreResult<std::string> agreement_document(store::LabStore& store, std::string_view hypothesis_id) {
    auto detail = TRY(store::hypothesis_detail(store, hypothesis_id));
    auto resolved_by = TRY(store::objection_resolvers(store, hypothesis_id));
    auto const& h = detail.hypothesis;
    auto out = fmt::format(
        "# Agreement document — {}: {}\n\nAuthor: {} · Critic: {} · Status: {} · Revisions: {} · Open critical: {} · "
        "Open major: {}\n\n",
        h.id, table_cell(h.title), h.author_agent, h.critic_agent.value_or("—"), store::status_text(h.status), h.revision,
        h.open_critical, h.open_major);
    // The table header is written only when rows follow. Without objections the sentence takes its
    // place, and the loop below has nothing to do.
    if (detail.objections.empty()) out += "No objections were raised.\n";
    else
        out += "| Objection | Severity | Category | Text | Author response | Critic resolution | Final status |\n"
               "|---|---|---|---|---|---|---|\n";
    for (auto const& o : detail.objections) {
        // Looking up an objection with no recorded resolver yields an empty text, which does not
        // match "author", so the row shows its stored status.
        auto by = resolved_by[o.id];
        // Resolved by the author alone is not shown as settled. With status Resolved and resolver
        // "author" the cell says the critic is still awaited; with any other resolver it holds the
        // plain status text.
        auto final_status = o.status == store::ObjectionStatus::Resolved && by == "author"
                                ? std::string("resolved (claimed by author, awaiting critic)")
                                : std::string(store::status_text(o.status));
        // Free text goes through table_cell, so a missing response or note, passed as an empty
        // text, shows as a dash.
        out += fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", o.id, store::severity_text(o.severity),
                           table_cell(o.category), table_cell(o.text), table_cell(o.author_response.value_or("")),
                           table_cell(o.resolution_note.value_or("")), final_status);
    }
    out += fmt::format("\n## Author's final statement\n\n{}\n\n## Critic's final statement\n\n{}\n",
                       detail.author_statement.value_or("(none yet)"), detail.critic_statement.value_or("(none yet)"));
    return out;
}

// The two lookups treat absence differently. An unknown version gives a sentence, but a version
// whose strategy is missing gives a not-found error, which also ends a brief or backtest context
// being built around it.
StoreResult<std::string> strategy_version_section(store::LabStore& store, std::string_view version_id) {
    auto version = TRY(store::find_strategy_version(store, version_id));
    if (!version) return fmt::format("{} was not found.", version_id);
    auto const& v = *version;
    auto strategy = TRY(store::find_strategy(store, v.strategy_id));
    if (!strategy) return store::LabStoreError::not_found(fmt::format("Strategy {}", v.strategy_id));
    auto note = compact(v.change_note, 400);
    // The spec is cut before it is put between the fences, so the closing fence is written even
    // when the JSON was shortened and the text after it is not swallowed by the code block.
    auto out = fmt::format(
        "{} \"{}\" version {} ({}) · strategy status {} · frozen {} · spec hash {}\nHypotheses: {}\nChange note: {}\n\n"
        "Spec:\n```json\n{}\n```\n",
        strategy->id, strategy->name, v.version, v.id, store::status_text(strategy->status), v.frozen ? "yes" : "no",
        v.spec_hash, joined(v.hypotheses, ", ", "none"), note.empty() ? "none" : note, trim_cut(pretty_json(v.spec), 6000));
    if (!v.provenance.empty()) out += "\nProvenance:\n";
    for (auto const& p : v.provenance)
        out += fmt::format("- {}: {} — source {}, by {}, evidence {}, limitations: {}\n", p.component, compact(p.rule, 200),
                           compact(p.source, 120), p.author_agent, joined(p.evidence, ", ", "none"),
                           compact(p.limitations, 200));
    auto backtests = TRY(store::list_backtests_for_version(store, v.id));
    if (!backtests.empty()) out += "\nBacktests of this version:\n";
    // Only the first ten are listed, in the order the store returns them, and nothing in the text
    // says that more exist.
    for (std::size_t i = 0; i < backtests.size() && i < 10; ++i) {
        auto const& b = backtests[i];
        out += fmt::format("- {} {} · {} · verdict {}\n", b.id, store::backtest_mode_names[static_cast<int>(b.mode)],
                           store::status_text(b.status), store::backtest_verdict_names[static_cast<int>(b.verdict)]);
    }
    return trimmed_end(std::move(out));
}

StoreResult<std::string> backtest_context(store::LabStore& store, std::string_view backtest_id) {
    // The plain lookup comes first so that an unknown id gives a sentence; an error from the
    // detail query that follows ends the call.
    auto found = TRY(store::find_backtest(store, backtest_id));
    if (!found) return fmt::format("{} was not found.", backtest_id);
    auto detail = TRY(store::get_backtest_detail(store, backtest_id));
    auto const& b = detail.backtest;
    std::vector<std::string> versions;
    // Version values are kept to 12 characters, enough to tell them apart by eye without filling
    // the line.
    for (auto const& [key, value] : b.data_versions) versions.push_back(fmt::format("{}={}", key, unicode::take(value, 12)));
    auto out = fmt::format("{} · {} v{} ({}) · mode {} · status {} · period {} – {}\nData versions: {}\nCode version: {}\n",
                           b.id, b.strategy_name, b.version, b.strategy_version_id,
                           store::backtest_mode_names[static_cast<int>(b.mode)], store::status_text(b.status),
                           b.period.start.value_or("?"), b.period.end.value_or("?"), joined(versions, ", ", ""),
                           b.code_version.value_or("?"));
    if (b.mode == store::BacktestMode::FinalHoldout)
        out += "This is a final-holdout evaluation (the holdout segment is reported separately).\n";
    if (b.headline) {
        auto const& m = *b.headline;
        // Expectancy carries its sign, so 0.25 prints as "+0.250". Expectancy and Sharpe may be
        // absent and then read "n/a", which keeps them distinct from a real zero.
        out += fmt::format(
            "Headline (net): trades {}, expectancy {} R, net return {:.4f}, max drawdown {:.4f}, Sharpe {}, costs {:.2f} "
            "USD\n",
            m.trades, m.expectancy_r ? fmt::format("{:+.3f}", *m.expectancy_r) : std::string("n/a"), m.net_return,
            m.max_drawdown, m.sharpe ? fmt::format("{:.2f}", *m.sharpe) : std::string("n/a"), m.costs);
    }
    if (detail.objective) out += fmt::format("Objective (fixed before the run): {}\n", trim_cut(*detail.objective, 800));
    out += fmt::format("Plan:\n```json\n{}\n```\n", trim_cut(pretty_json(detail.plan), 3000));
    if (detail.report) out += fmt::format("\nHead Backtest Engineer's report:\n{}\n", trim_cut(*detail.report, 4000));
    // The version section closes the context, and its own list of backtests can include this one
    // again. An error there discards everything gathered above.
    out += "\n" + TRY(strategy_version_section(store, b.strategy_version_id));
    return trimmed_end(std::move(out));
}

}  // namespace orvo::lab::orchestrator::digest
