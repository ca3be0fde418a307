/*
 * Turns a stored backtest into JSON for an agent, either as a summary with its audits, plan,
 * report and metrics or as one page of a chosen part of its results. backtest_get takes the
 * records from the store and loads the results separately, so the summary can be given without the
 * results while the paged parts need them. What is shown of the audits depends on who asks. The
 * summary is kept short by reducing the trades to counts and sums and clipping the report.
 */
#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/unicode.h"
#include "lab/agents/tools/view/values.h"
#include "lab/agents/tools/view/views.h"
#include "lab/agents/tools/work/results_file.h"
#include "lab/research/research.h"
#include "lab/home/state.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"

namespace orvo::lab::tools::view {

using nlohmann::json;

namespace {

constexpr std::size_t report_chars = 6000;

// JSON has no NaN or infinity, so such a value is given as null.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json trade_stats(std::vector<results::TradeRow> const& trades) {
    std::int64_t ambiguous = 0;
    json by_segment = json::object(), exits = json::object();
    // -0.0 is the neutral start of a floating-point sum: adding x gives exactly x, even when x is
    // -0.0, whereas 0.0 plus -0.0 gives 0.0. Without trades the total stays -0.0.
    double total = -0.0;
    std::vector<double> pnl;
    pnl.reserve(trades.size());
    for (auto const& t : trades) {
        ambiguous += t.ambiguous ? 1 : 0;
        // Indexing adds a null member the first time a name occurs, and that null becomes 1. Names
        // that do not occur are left out instead of being shown as 0.
        auto& segment = by_segment[std::string(results::name_of(t.segment))];
        segment = segment.is_null() ? 1 : segment.get<std::int64_t>() + 1;
        auto& exit = exits[std::string(results::name_of(t.exit_reason))];
        exit = exit.is_null() ? 1 : exit.get<std::int64_t>() + 1;
        total += t.net_pnl;
        pnl.push_back(t.net_pnl);
    }
    // Descending order puts the best trade first and the worst last. Net results of 10, 40, -5 and
    // 25 become 40, 25, 10, -5: largest win 40, largest loss -5, top three 75, total 70.
    std::sort(pnl.begin(), pnl.end(), std::greater<>());
    double top3 = -0.0;
    // With fewer than three trades the sum covers those there are.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, pnl.size()); ++i)
        top3 += pnl[i];
    return {{"ambiguous", ambiguous},
            {"bySegment", std::move(by_segment)},
            {"count", trades.size()},
            {"exitReasons", std::move(exits)},
            {"largestLoss", pnl.empty() ? json(nullptr) : finite_or_null(pnl.back())},
            {"largestWin", pnl.empty() ? json(nullptr) : finite_or_null(pnl.front())},
            {"netPnlTop3Trades", finite_or_null(top3)},
            {"netPnlTotal", finite_or_null(total)}};
}

json backtest_object(store::BacktestDetail const& detail) {
    // The store's field list and its Agents view decide which fields an agent sees, so a change to
    // them belongs there.
    return sorted(store::record_fields::write(detail.backtest, store::backtest_fields(), store::record_fields::View::Agents));
}

// An auditor added under a new id must be listed here too, or audits_object treats it as an
// ordinary reader.
bool is_auditor(std::string_view agent) {
    return agent == "audit-data" || agent == "audit-exec" || agent == "audit-stats";
}

// An auditor who has not submitted sees only its own audit and a count of the rest, so the
// findings of others can't sway it. With one audit from each of the three auditors, audit-data
// first gets its own and a note about 2 others; once it has submitted, it gets those too.
json audits_object(std::vector<store::Audit> const& audits, std::string_view caller) {
    bool submitted = std::any_of(audits.begin(), audits.end(), [&](store::Audit const& a) {
        return a.auditor_agent == caller && a.submitted_at;
    });
    bool sees_all = !is_auditor(caller) || submitted;
    json list = json::array();
    std::size_t hidden = 0;
    for (auto const& a : audits) {
        // The caller's own audit is tested first, so it is shown in full even while unfinished.
        // For a reader who may see all, another's unfinished audit is cut down to who, which kind
        // and "in progress", without its contents.
        if (a.auditor_agent == caller)
            list.push_back(store::serialize_audit(a));
        else if (!sees_all)
            ++hidden;
        else if (a.submitted_at)
            list.push_back(store::serialize_audit(a));
        else
            list.push_back({{"auditorAgent", a.auditor_agent},
                            {"id", a.id},
                            {"kind", store::kind_text(a.kind)},
                            {"status", "in progress"}});
    }
    json out{{"audits", std::move(list)}};
    if (hidden)
        out["note"] = fmt::format(
            "{} other audit(s) of this backtest stay hidden until you submit yours (auditor independence).", hidden);
    return out;
}

}  // namespace

json backtest_results_summary(results::BacktestResults const& r) {
    // Parsing the writer's own text gives the members copied below the same form as in the results
    // file.
    auto doc = json::parse(results::backtest_results_text(r));
    json segments = json::object(), gross = json::object();
    for (auto const& [segment, metrics] : r.segments)
        segments[std::string(results::name_of(segment))] = metrics.to_value();
    // The gross figures are cut to four per segment, unlike the full metrics above.
    for (auto const& [segment, metrics] : r.gross) {
        json line{{"trades", metrics.trades}};
        put_optional_number(line, "expectancyR", metrics.expectancy_r);
        put_number(line, "netReturn", metrics.net_return);
        put_optional_number(line, "sharpe", metrics.sharpe);
        gross[std::string(results::name_of(segment))] = std::move(line);
    }
    json out{{"segments", std::move(segments)}, {"gross", std::move(gross)}, {"tradeStats", trade_stats(r.trades)}};
    // A member the results lack is set to null, so the answer has the same keys for every
    // backtest.
    for (auto key : {"ablation", "benchmark", "byRegime", "bySymbol", "codeVersion", "control", "costModel",
                     "dataVersions", "lowPowerWarning", "monteCarlo", "period", "scoreBuckets", "sensitivity", "stats",
                     "walkForward", "warnings"})
        out[key] = doc.contains(key) ? doc[key] : json(nullptr);
    return out;
}

json backtest_page(json const& items, json const& args) {
    // An offset below the minimum is raised to it, not refused.
    auto offset = std::max<std::int64_t>(rules::whole_arg(args, backtest_offset), backtest_offset.min);
    auto limit = rules::whole_arg(args, backtest_limit);
    auto total = static_cast<std::int64_t>(items.size());
    std::int64_t shown = 0;
    json page_items = json::array();
    // An offset at or past the end gives an empty page with a null nextOffset, which tells the
    // agent to stop.
    if (offset < total) {
        // The limit is raised to its minimum, then cut to the items left and to its maximum. With
        // 120 items, offset 100 and limit 50, 20 are left; if the maximum allows them all, 100 +
        // 20 reaches the total and nextOffset is null.
        shown = std::min({std::max<std::int64_t>(limit, backtest_limit.min), total - offset, backtest_limit.max});
        for (auto i = offset; i < offset + shown; ++i)
            page_items.push_back(items[static_cast<std::size_t>(i)]);
    }
    return {{"items", std::move(page_items)},
            {"nextOffset", offset + shown < total ? json(offset + shown) : json(nullptr)},
            {"offset", offset},
            {"shown", shown},
            {"total", total}};
}

ToolAnswer backtest_get(LabToolCall const& call) {
    auto const& args = call.args;
    auto id = rules::required_id_arg(args, "id", "BT", "a backtest");
    if (!id)
        return std::move(id).release_error();
    // The first entry of backtest_sections is the summary and the default: a missing, blank or
    // non-string section falls back to it. Reordering that list would change both.
    std::string section(backtest_sections[0]);
    if (auto member = rules::present_member(args, "section"); member && member->is_string())
        if (auto text = unicode::trim(member->get<std::string>()); !text.empty())
            section = std::move(text);
    Refs refs;
    refs.backtest_id = *id;
    auto lab = lab_state(*call.app);
    if (!lab)
        return Refusal{lab.error().text()};
    std::optional<store::BacktestBundle> bundle;
    std::optional<store::BacktestDetail> detail;
    {
        // Both reads share one store handle, which ends with this block, before the results are
        // loaded.
        auto store = (*lab)->store();
        auto loaded = store::load_backtest_bundle(*store, *id);
        if (!loaded)
            return Refusal{loaded.error().fmt()};
        bundle = std::move(loaded).release_value();
        auto more = store::get_backtest_detail(*store, *id);
        if (!more)
            return Refusal{more.error().fmt()};
        detail = std::move(more).release_value();
    }
    // A failure is not returned here, since the summary still has the records to show and only
    // marks its results as unavailable.
    auto document = work::load_backtest_results(*call.app, *id);
    if (section == backtest_sections[0]) {
        json value{{"audits", audits_object(bundle->audits, call.run->agent_id)},
                   {"backtest", backtest_object(*detail)},
                   {"error", text_or_null(detail->error)},
                   {"objective", text_or_null(detail->objective)},
                   {"plan", detail->plan},
                   {"report", detail->report ? json(rules::clip_text(*detail->report, report_chars)) : json(nullptr)},
                   {"reportNotes", text_or_null(detail->report_notes)},
                   {"results", document ? backtest_results_summary(*document)
                                        : json{{"unavailable", document.error().text()}}},
                   {"warnings", detail->warnings}};
        return LabToolReply{std::move(value), *id, refs};
    }
    // Tested before the section name, so when the results can't be loaded an unknown section gets
    // their error too.
    if (!document)
        return Refusal{document.error().text()};
    // The match is exact: the section was trimmed but its case was kept.
    if (std::find(std::begin(backtest_sections), std::end(backtest_sections), section) == std::end(backtest_sections))
        return Refusal{fmt::format("Unknown section \"{}\" ({}).", section, fmt::join(backtest_sections, ", "))};
    // The items in their file form, written by the results writer.
    auto doc = json::parse(results::backtest_results_text(*document));
    // A section the results lack reads as null, whose size is 0, so the agent gets an empty page.
    return LabToolReply{json{{"backtestId", *id}, {"page", backtest_page(doc[section], args)}, {"section", section}},
                        fmt::format("{}:{}", *id, section), refs};
}

}  // namespace orvo::lab::tools::view
