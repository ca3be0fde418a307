/*
 * Takes a finished backtest from its report to a verdict. request_audits creates one task per
 * auditor; chase_unreported_runs gets runs there whose own task ended without reporting them;
 * settle_backtest combines the submitted audits with the statistics in results.json and lets
 * decide pick the outcome. That outcome is then written to the backtest, the strategy, its
 * hypotheses, the knowledge base and the event log. A verdict other than Pending closes the run:
 * both request_audits and settle_backtest leave such a run as it is.
 */
#include <algorithm>

#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "lab/agents/agents.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/core/task_creation.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/research/research.h"
#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/kb.h"

namespace orvo::lab::orchestrator::workflow {

using events::ChangeKind;
using events::EventLevel;
using results::Segment;
using store::AuditKind;
using store::AuditVerdict;
using store::BacktestMode;
using store::BacktestVerdict;
using store::HypothesisStatus;
using store::StoreResult;
using store::StrategyStatus;

namespace {

struct Auditor {
    char const* agent;
    AuditKind kind;
    char const* label;
};
// One row per audit kind. request_audits walks this table, so a new row leads to a further audit
// task for each run, while the texts that speak of three audits are fixed strings.
constexpr Auditor auditors[] = {{"audit-data", AuditKind::DataIntegrity, "data integrity"},
                                {"audit-stats", AuditKind::Statistical, "statistical validity"},
                                {"audit-exec", AuditKind::Execution, "execution realism"}};

// Both name lookups use the enum value as an index, so the name arrays must follow the order of
// the enumerators.
std::string kind_name(AuditKind k) { return std::string(store::audit_kind_names[static_cast<int>(k)]); }
std::string verdict_name(AuditVerdict v) { return std::string(store::audit_verdict_names[static_cast<int>(v)]); }

std::string mode_words(BacktestMode m) {
    switch (m) {
    case BacktestMode::Research: return "research";
    case BacktestMode::Validation: return "validation";
    case BacktestMode::FinalHoldout: break;
    }
    return "final holdout";
}

// The statistics a verdict reads from results.json.
struct Statistics {
    std::int64_t trades = 0;
    std::optional<std::int64_t> oos_trades;
    std::optional<std::pair<double, double>> ci;
    std::optional<double> deflated_sharpe;
    std::optional<double> holdout_expectancy;
};

// A failure comes back as text instead of a store error. settle_backtest therefore still reaches a
// verdict, and the text appears in its reason or in the statistics line.
Result<Statistics, std::string> read_statistics(CycleContext& cx, store::Backtest const& b) {
    if (!cx.env.paths) return std::string("lab paths unavailable");
    auto folder = cx.env.paths->artifacts / b.id;
    auto path = (folder / "results.json").string();
    auto text = tools::work::read_results_file(folder);
    if (!text) return fmt::format("{}: {}", path, text.error().text());
    // Reading succeeded but gave no text, which is kept apart from a read error so that the
    // message says which of the two happened.
    if (!*text) return fmt::format("{}: the file does not exist", path);
    auto read = results::read_backtest_results(**text);
    if (!read) return fmt::format("results.json does not match the contract: {}", read.error().text());
    // The file names the run it describes; results of another run must not decide this one.
    if (read->id != b.id) return fmt::format("results.json belongs to {}", read->id);
    bool holdout = b.mode == BacktestMode::FinalHoldout;
    Statistics s;
    auto const& segments = read->segments;
    // A final-holdout run is judged by its holdout segment alone, which supplies both trade
    // counts, so it needs 30 holdout trades, not just 10. If the segment is missing, trades stays
    // 0 and is reported as too few.
    if (auto it = segments.find(holdout ? Segment::Holdout : Segment::Full); it != segments.end()) s.trades = it->second.trades;
    if (auto it = segments.find(holdout ? Segment::Holdout : Segment::OutOfSample); it != segments.end())
        s.oos_trades = it->second.trades;
    s.ci = read->stats.expectancy_ci95;
    s.deflated_sharpe = read->stats.deflated_sharpe;
    // Read in every mode for the statistics line; decide uses it only for a final holdout.
    if (auto it = segments.find(Segment::Holdout); it != segments.end()) s.holdout_expectancy = it->second.expectancy_r;
    return s;
}

// Collects every weakness instead of stopping at the first, so the reason names all of them. A
// missing value counts as weak. The limits themselves pass: 30 trades, 10 out-of-sample trades and
// a deflated Sharpe of 0.95 add nothing, while 29, 9 and 0.94 each add an entry.
std::vector<std::string> weak_evidence(Statistics const& s) {
    std::vector<std::string> out;
    if (s.trades < 30) out.push_back(fmt::format("{} trades (< 30)", s.trades));
    if (!s.oos_trades) out.push_back("no out-of-sample segment");
    else if (*s.oos_trades < 10) out.push_back(fmt::format("{} out-of-sample trades (< 10)", *s.oos_trades));
    if (!s.ci) out.push_back("no confidence interval");
    else if (s.ci->first <= 0 && s.ci->second >= 0)
        out.push_back(fmt::format("the 95 % CI of expectancy {} includes 0", format_interval(s.ci->first, s.ci->second)));
    if (!s.deflated_sharpe) out.push_back("no deflated Sharpe");
    else if (*s.deflated_sharpe < 0.95) out.push_back(fmt::format("deflated Sharpe {:.2f} (< 0.95)", *s.deflated_sharpe));
    return out;
}

// What decide hands to settle_backtest: the rule that fired, the verdict with its reason and the
// status meant for the strategy.
struct Outcome {
    store::VerdictRule rule;
    BacktestVerdict verdict;
    std::string reason;
    StrategyStatus status;
    // Set only by a passed validation; settle_backtest then freezes the tested version and marks
    // the strategy ready for its holdout.
    bool freeze = false;
    // False only for an invalid test, which says nothing about the hypotheses, so their status and
    // final verdict stay untouched.
    bool mark = true;
};

std::string join(std::vector<std::string> const& items, std::string_view sep) {
    std::string out;
    for (auto const& i : items) {
        if (!out.empty()) out += sep;
        out += i;
    }
    return out;
}

// `lacks_stress`: a validation whose spec charges costs has no cost-stress run beside it.
Outcome decide(std::vector<AuditPair> const& audits, Result<Statistics, std::string> const& stats, BacktestMode mode,
               bool lacks_stress) {
    // Lists the audit kinds with the given verdict, so the reason can name them.
    auto with = [&](AuditVerdict v) {
        std::vector<std::string> kinds;
        for (auto const& [k, verdict] : audits)
            if (verdict == v) kinds.push_back(kind_name(k));
        return kinds;
    };
    // The rules are tried in order and the first match wins. With one Invalid and one Fail audit
    // the run is Invalid, not Failed, and its hypotheses are not marked.
    if (auto invalid = with(AuditVerdict::Invalid); !invalid.empty())
        return {store::VerdictRule::Invalid, BacktestVerdict::Invalid,
                fmt::format("Invalid: the {} audit found the test itself unsound.", join(invalid, " and ")),
                StrategyStatus::FailedValidation, false, false};
    if (auto failed = with(AuditVerdict::Fail); !failed.empty())
        return {store::VerdictRule::Failed, BacktestVerdict::Failed, fmt::format("Failed: the {} audit failed it.", join(failed, " and ")),
                StrategyStatus::FailedValidation};
    // Weak evidence leaves an exploratory run's strategy a research candidate, while in the other
    // two modes the strategy becomes inconclusive.
    auto weak_status = mode == BacktestMode::Research ? StrategyStatus::ResearchCandidate : StrategyStatus::Inconclusive;
    // Must come before anything that reads the statistics, because stats holds only an error text
    // here.
    if (!stats)
        return {store::VerdictRule::WeakStatistics, BacktestVerdict::Inconclusive,
                fmt::format("Inconclusive: the audits passed, but results.json could not be read, so the statistical "
                            "criteria (trades, out-of-sample trades, confidence interval, deflated Sharpe) could not be "
                            "checked. ({})",
                            stats.error()),
                weak_status};
    if (auto weak = weak_evidence(*stats); !weak.empty())
        return {store::VerdictRule::WeakStatistics, BacktestVerdict::Inconclusive,
                fmt::format("Inconclusive: the audits passed, but the evidence is statistically too weak: {}.",
                            join(weak, "; ")),
                weak_status};
    // Reached with sound audits and strong statistics, yet a research run can't pass; the reason
    // tells the reader to request a validation run.
    if (mode == BacktestMode::Research)
        return {store::VerdictRule::ResearchMode, BacktestVerdict::Inconclusive,
                "Inconclusive: a research-mode run is exploratory and cannot pass validation, even with passing audits; "
                "request a validation backtest.",
                StrategyStatus::ResearchCandidate};
    // Tested after the statistics, so a missing cost-stress run is given as the reason only when
    // nothing earlier stood in the way.
    if (mode == BacktestMode::Validation && lacks_stress)
        return {store::VerdictRule::NoCostStress, BacktestVerdict::Inconclusive,
                std::string(store::missing_cost_stress_reason), StrategyStatus::Inconclusive};
    // Passing validation does not raise the strategy's status; it freezes the version and opens
    // the way to the holdout, which alone can give PassedHistoricalValidation.
    if (mode == BacktestMode::Validation)
        return {store::VerdictRule::Passed, BacktestVerdict::Passed,
                "Passed validation: all three audits passed and the statistical criteria hold. The version is frozen "
                "and may receive one final-holdout evaluation.",
                StrategyStatus::ResearchCandidate, true};
    // Only a final-holdout run gets this far. An expectancy of 0.124 passes and is shown as
    // "+0.124 R"; exactly 0, a negative value or a missing one fails.
    auto h = stats->holdout_expectancy;
    if (h && *h > 0)
        return {store::VerdictRule::HoldoutPassed, BacktestVerdict::Passed,
                fmt::format("Passed historical validation: the audits passed and the holdout net expectancy is {:+.3f} "
                            "R. Not forward validated — that needs real forward / paper results.",
                            *h),
                StrategyStatus::PassedHistoricalValidation};
    return {store::VerdictRule::HoldoutFailed, BacktestVerdict::Failed,
            fmt::format("Failed on the final holdout: holdout net expectancy {} (needs > 0).",
                        h ? fmt::format("{:+.3f} R", *h) : missing_text()),
            StrategyStatus::FailedValidation};
}

// Uses a placeholder for each missing value, so the line keeps the same shape for every run whose
// results could be read.
std::string statistics_line(Result<Statistics, std::string> const& stats) {
    if (!stats) return fmt::format("Statistics unavailable: {}", stats.error());
    auto na = not_available_text();
    auto const& s = *stats;
    return fmt::format("Trades {} · out-of-sample trades {} · expectancy 95 % CI {} · deflated Sharpe {} · holdout "
                       "expectancy {}",
                       s.trades, s.oos_trades ? std::to_string(*s.oos_trades) : na,
                       s.ci ? format_interval(s.ci->first, s.ci->second) : na,
                       s.deflated_sharpe ? fmt::format("{:.2f}", *s.deflated_sharpe) : na,
                       s.holdout_expectancy ? fmt::format("{:+.3f} R", *s.holdout_expectancy) : na);
}

// A pass is filed as a discovery and a failed or invalid run as a rejection; an inconclusive one
// becomes a decision.
store::KbKind kb_kind(BacktestVerdict v) {
    switch (v) {
    case BacktestVerdict::Passed: return store::KbKind::Discovery;
    case BacktestVerdict::Failed:
    case BacktestVerdict::Invalid: return store::KbKind::Rejection;
    default: return store::KbKind::Decision;
    }
}

EventLevel verdict_level(BacktestVerdict v) {
    switch (v) {
    case BacktestVerdict::Passed: return EventLevel::Success;
    case BacktestVerdict::Inconclusive: return EventLevel::Warning;
    default: return EventLevel::Error;
    }
}

}  // namespace

// Reads the list as label, value, label, value. A last label without a value is dropped: "a", "1",
// "b" gives "- a: 1". Testing i + 1 against the size also handles an empty list, where size() - 1
// would wrap around.
std::string format_pairs(std::vector<std::string> const& texts) {
    std::string out;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
        if (!out.empty()) out += "\n";
        out += fmt::format("- {}: {}", texts[i], texts[i + 1]);
    }
    return out;
}

std::string format_interval(double low, double high) { return fmt::format("[{:.3f}, {:.3f}]", low, high); }

std::vector<std::string> format_arrows(std::vector<std::pair<std::string, std::string>> const& pairs) {
    std::vector<std::string> out;
    for (auto const& [a, b] : pairs) out.push_back(fmt::format("{} → {}", a, b));
    return out;
}

nlohmann::json audits_to_value(std::vector<AuditPair> const& audits) {
    // Starting from an explicit array makes an empty list come out as [] rather than null.
    auto out = nlohmann::json::array();
    for (auto const& [k, v] : audits) out.push_back({{"kind", kind_name(k)}, {"verdict", verdict_name(v)}});
    return out;
}

nlohmann::json marked_hypotheses_to_value(std::vector<std::pair<std::string, HypothesisStatus>> const& marked) {
    auto out = nlohmann::json::array();
    for (auto const& [id, s] : marked) out.push_back({{"id", id}, {"status", std::string(store::status_text(s))}});
    return out;
}

StoreResult<void> request_audits(CycleContext& cx, std::string_view backtest_id) {
    auto sid = TRY(store::latest_active_session_id(cx.store));
    // Audit tasks need a session to belong to. Without an active one nothing is created, and the
    // backtest is not even looked up.
    if (!sid) return store::done();
    auto b = TRY(store::find_backtest(cx.store, backtest_id));
    if (!b) return store::LabStoreError::not_found(fmt::format("Backtest {}", backtest_id));
    cx.changed(ChangeKind::Backtests, b->id);
    // A settled run needs no more audits, though its change mark above is still set.
    if (b->verdict != BacktestVerdict::Pending) return store::done();
    for (auto const& auditor : auditors) {
        auto audit = TRY(store::find_audit_for_backtest(cx.store, b->id, auditor.kind));
        // Only a submitted audit makes the auditor count as done; a record without a submission
        // time does not.
        if (audit && audit->submitted_at) continue;
        core::TaskSpec spec{
            .agent_id = auditor.agent,
            .kind = core::TaskKind::Audit,
            .title = fmt::format("Audit {} ({}): {} v{} · {}", b->id, auditor.label, b->strategy_name, b->version,
                                 mode_words(b->mode)),
            .instructions = fmt::format("Independent {} audit of {}. Run lab_audit_run first (its verdict is your "
                                        "floor), then submit with lab_audit_submit. Do not try to learn the other "
                                        "auditors' verdicts.",
                                        auditor.label, b->id),
            .refs = {.strategy_id = b->strategy_id, .strategy_version_id = b->strategy_version_id, .backtest_id = b->id},
            .priority = 60,
            .parent_id = b->task_id,
            .created_by = "orchestrator"};
        // The verdicts of the other auditors are kept out of the instructions so that each
        // judgement stays independent. The backtest's own task becomes the parent.
        auto created = TRY(core::create_task(cx, *sid, spec));
        // Looked up again because the record may exist by now; a placeholder is added only when
        // there is none for this run and kind.
        if (TRY(store::find_audit_for_backtest(cx.store, b->id, auditor.kind))) continue;
        store::NewAudit placeholder;
        placeholder.backtest_id = b->id;
        placeholder.auditor_agent = auditor.agent;
        placeholder.kind = auditor.kind;
        // The placeholder is linked to a task only if the creation really produced one; otherwise
        // the link stays empty.
        if (auto const* t = std::get_if<core::creation::Task>(&created)) placeholder.task_id = t->task.id;
        placeholder.session_id = *sid;
        // A failed insert is logged and not returned, so the remaining auditors still get their
        // tasks.
        if (auto inserted = store::insert_audit(cx.store, placeholder); !inserted)
            log::debug(log_target, "audit record for {}/{}: {}", b->id, kind_name(auditor.kind), inserted.error().fmt());
    }
    auto event = events::for_session("audits_requested",
                                     fmt::format("{} handed to the three independent auditors", b->id), *sid);
    core::record_event(cx, events::with_refs(std::move(event), Refs{.backtest_id = b->id}));
    return store::done();
}

namespace {

// A task in one of these states may still deliver the report, so the chase leaves the run alone
// until it has left them.
bool still_open(store::TaskStatus s) {
    return s == store::TaskStatus::Queued || s == store::TaskStatus::Running || s == store::TaskStatus::Waiting;
}

std::string task_state(std::optional<store::LabTask> const& task, std::string const& id) {
    if (!task) return fmt::format("{} (no longer stored)", id);
    return fmt::format("{} ({})", id, store::status_text(task->status));
}

// Creates the one request for a missing report. Its kind, parent and backtest reference are what
// chase_unreported_runs searches for later, so changing any of them here would make the request
// unrecognisable and lead to further requests.
StoreResult<void> ask_for_report(CycleContext& cx, std::string_view session_id, store::Backtest const& b,
                                 std::string const& owner) {
    core::TaskSpec spec{
        .agent_id = "head-backtest",
        .kind = core::TaskKind::Backtest,
        .title = fmt::format("Report {} for audit: {} v{} · {}", b.id, b.strategy_name, b.version, mode_words(b.mode)),
        .instructions = fmt::format("{} finished, but its task {} ended without reporting it, so no auditor has seen it. "
                                    "Read it with lab_backtest_get and report it with lab_backtest_report (backtestId "
                                    "{}); do not run it again. If it can't be reported, finish as failed and say why.",
                                    b.id, owner, b.id),
        .refs = {.strategy_id = b.strategy_id, .strategy_version_id = b.strategy_version_id, .backtest_id = b.id},
        .priority = 60,
        .parent_id = b.task_id,
        .created_by = "orchestrator"};
    auto created = TRY(core::create_task(cx, session_id, spec));
    // The event says that someone was asked, so it is recorded only when a task was created.
    if (!std::holds_alternative<core::creation::Task>(created)) return store::done();
    auto event = events::with_level(
        events::for_session("backtest_unreported",
                            fmt::format("{} was never reported: its task {} ended without a report; the Head Backtest "
                                        "Engineer is asked to report it",
                                        b.id, owner),
                            session_id),
        EventLevel::Warning);
    event = events::with_refs(std::move(event), Refs{.strategy_id = b.strategy_id, .backtest_id = b.id});
    core::record_event(cx, events::with_detail(std::move(event), {{"backtestId", b.id}, {"task", owner}}));
    return store::done();
}

// The last resort once the request has also ended without a report. The explanation is stored as
// the run's report first, so it is in place before request_audits creates the audit tasks.
StoreResult<void> hand_to_auditors(CycleContext& cx, std::string_view session_id, store::Backtest const& b,
                                   std::string const& owner, std::string const& asked) {
    store::BacktestPatch patch;
    patch.report = std::optional<std::string>(fmt::format(
        "Not reported by the Head Backtest Engineer: task {} and the request to report the run, task {}, both ended "
        "without a report. The orchestrator handed the run to the auditors as it stands; judge it from its plan, "
        "results and trades.",
        owner, asked));
    TRY(store::update_backtest(cx.store, b.id, patch));
    auto event = events::with_level(
        events::for_session("backtest_reported",
                            fmt::format("{} handed to the auditors unreported: tasks {} and {} ended without a report",
                                        b.id, owner, asked),
                            session_id),
        EventLevel::Warning);
    event = events::with_refs(std::move(event), Refs{.strategy_id = b.strategy_id, .backtest_id = b.id});
    core::record_event(cx, events::with_detail(std::move(event), {{"backtestId", b.id}, {"task", owner}, {"asked", asked}}));
    return request_audits(cx, b.id);
}

}  // namespace

// Moves each unreported run on by at most one stage per call: wait while its own task is open, ask
// once for the report, wait while that request is open, then hand the run to the auditors.
// Repeated calls are what carries a run through the stages.
StoreResult<void> chase_unreported_runs(CycleContext& cx, std::string_view session_id) {
    for (auto const& b : TRY(store::unreported_runs(cx.store))) {
        // Without an owning task there is no parent under which a request could be created or
        // found again.
        if (!b.task_id) continue;
        auto owner = TRY(store::find_task(cx.store, *b.task_id));
        // An owner that is no longer stored can't report either, so it is treated like one that
        // has ended.
        if (owner && still_open(owner->status)) continue;
        std::optional<store::LabTask> asked;
        // Finds the earlier request by kind and backtest, since the same parent may have other
        // children. If several match, the last one listed counts.
        for (auto& child : TRY(store::list_child_tasks(cx.store, *b.task_id)))
            if (child.kind == core::TaskKind::Backtest && child.refs.backtest_id == b.id) asked = std::move(child);
        if (asked && still_open(asked->status)) continue;
        if (!asked) TRY(ask_for_report(cx, session_id, b, task_state(owner, *b.task_id)));
        else TRY(hand_to_auditors(cx, session_id, b, task_state(owner, *b.task_id), task_state(asked, asked->id)));
    }
    return store::done();
}

StoreResult<void> settle_backtest(CycleContext& cx, std::string_view backtest_id) {
    auto b = TRY(store::find_backtest(cx.store, backtest_id));
    if (!b) return store::LabStoreError::not_found(fmt::format("Backtest {}", backtest_id));
    // A run is settled once; a repeated call must not write a second knowledge-base entry or mark
    // the hypotheses again.
    if (b->verdict != BacktestVerdict::Pending) return store::done();

    std::vector<AuditPair> audits;
    for (auto const& a : TRY(store::audits_for_backtest(cx.store, b->id))) {
        // A record without a verdict, such as a placeholder from request_audits, does not take
        // part in the decision.
        if (!a.verdict) continue;
        // The automated verdict is the floor: the larger of the two enum values counts, so an
        // auditor can be stricter than the automated check but not milder. This relies on
        // AuditVerdict being declared from mildest to most severe.
        auto effective = a.automated_verdict ? std::max(*a.verdict, *a.automated_verdict) : *a.verdict;
        audits.emplace_back(a.kind, effective);
    }
    auto stats = read_statistics(cx, *b);
    bool lacks_stress = false;
    // Asked only for validation runs. A run whose spec charges no costs has nothing to stress; if
    // the version can't be found, the costs are unknown and the stress run is taken to be lacking.
    if (b->mode == BacktestMode::Validation && !TRY(store::has_cost_stress_run(cx.store, b->id))) {
        auto version = TRY(store::find_strategy_version(cx.store, b->strategy_version_id));
        lacks_stress = !version || tools::work::scaled_cost_bps(version->spec) > 0;
    }
    auto outcome = decide(audits, stats, b->mode, lacks_stress);

    store::BacktestPatch bpatch;
    bpatch.verdict = outcome.verdict;
    bpatch.verdict_reason = std::optional<std::string>(outcome.reason);
    bpatch.verdict_rule = std::optional<store::VerdictRule>(outcome.rule);
    TRY(store::update_backtest(cx.store, b->id, bpatch));
    TRY(store::settle_cost_stress_runs(cx.store));

    // Prefers the session that owns the run, then the latest active one. It may remain empty, in
    // which case the knowledge-base entry and the verdict event carry no session.
    std::optional<std::string> sid = b->session_id;
    if (!sid) sid = TRY(store::latest_active_session_id(cx.store));

    auto strategy = TRY(store::find_strategy(cx.store, b->strategy_id));
    if (!strategy) return store::LabStoreError::not_found(fmt::format("Strategy {}", b->strategy_id));
    auto status = strategy->status;
    bool frozen = false;
    // A verdict on an older version must not change the strategy, which has moved on. The backtest
    // keeps its verdict, and the hypotheses and knowledge base are still updated below.
    if (strategy->current_version_id != b->strategy_version_id) {
        if (sid)
            core::record_event(cx, events::for_session("verdict_old_version",
                                                       fmt::format("{} tested {} — not the current version of {}, so "
                                                                   "the strategy status is unchanged",
                                                                   b->id, b->strategy_version_id, b->strategy_id),
                                                       *sid));
    } else {
        if (outcome.freeze) {
            TRY(store::freeze_strategy_version(cx.store, b->strategy_version_id));
            frozen = true;
        }
        store::StrategyPatch spatch;
        spatch.status = outcome.status;
        bool passed = outcome.verdict == BacktestVerdict::Passed;
        // A passed validation sets the flag and any verdict short of a pass clears it. A passed
        // holdout falls in neither branch and leaves the flag as it was.
        if (frozen) spatch.holdout_ready = true;
        else if (!passed) spatch.holdout_ready = false;
        if (passed) spatch.best_backtest_id = std::optional<std::string>(b->id);
        // Continues with the status the store returns, which the hypothesis check and the summary
        // below rely on, rather than assuming that the requested one was stored.
        status = TRY(store::update_strategy_status(cx.store, b->strategy_id, spatch)).status;
    }

    std::vector<std::string> ids;
    if (auto version = TRY(store::find_strategy_version(cx.store, b->strategy_version_id))) ids = version->hypotheses;
    // Joins the hypotheses named in the version with those linked to it in the store. The search
    // drops duplicates, so none is patched or listed twice.
    for (auto& id : TRY(store::strategy_version_hypothesis_ids(cx.store, b->strategy_version_id)))
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    std::vector<std::pair<std::string, HypothesisStatus>> marked;
    if (outcome.mark) {
        for (auto const& id : ids) {
            auto h = TRY(store::find_hypothesis(cx.store, id));
            // Hypotheses in any other status are passed over, so this verdict does not, for
            // example, move one that is already Validated back to Tested.
            if (!h || (h->status != HypothesisStatus::ApprovedForTesting && h->status != HypothesisStatus::Tested))
                continue;
            // Needs a passed run, a strategy that has passed historical validation, and no open
            // critical or major objections. With one major objection open, even a passed holdout
            // gives Tested; a passed validation run alone normally does so too, as decide keeps
            // the strategy a research candidate.
            bool validated = outcome.verdict == BacktestVerdict::Passed &&
                             status == StrategyStatus::PassedHistoricalValidation && h->open_critical <= 0 &&
                             h->open_major <= 0;
            auto next = validated ? HypothesisStatus::Validated : HypothesisStatus::Tested;
            store::HypothesisPatch patch;
            patch.status = next;
            // The reason is cut to 400 characters here, while the backtest and the knowledge-base
            // entry keep it in full.
            patch.final_verdict = std::optional<std::string>(
                fmt::format("{} by the orchestrator from {} ({}): {}", store::status_text(next), b->id,
                            store::verdict_text(outcome.verdict), unicode::clip(outcome.reason, 400)));
            TRY(store::update_hypothesis(cx.store, id, patch));
            marked.emplace_back(id, next);
            cx.changed(ChangeKind::Hypotheses, id);
        }
    }

    // Lists the effective verdicts, so a line can be more severe than what the auditor submitted.
    std::vector<std::string> audit_lines;
    for (auto const& [k, v] : audits) audit_lines.push_back(fmt::format("- {}: {}", kind_name(k), verdict_name(v)));
    std::vector<std::pair<std::string, std::string>> arrows;
    for (auto const& [id, s] : marked) arrows.emplace_back(id, std::string(store::status_text(s)));
    auto hypotheses_line = marked.empty() ? std::string("none") : join(format_arrows(arrows), ", ");
    auto verdict = std::string(store::verdict_text(outcome.verdict));
    auto summary = fmt::format(
        "Verdict {} for {} ({} v{}, {} mode), set by the orchestrator from the three independent audits.\n\n{}\n\n"
        "Audits (effective verdicts):\n{}\n\n{}\n\nStrategy {} status: {}{}\nHypotheses marked: {}",
        verdict, b->id, b->strategy_name, b->version, store::mode_text(b->mode), outcome.reason, join(audit_lines, "\n"),
        statistics_line(stats), b->strategy_id, store::status_text(status),
        outcome.freeze ? " (holdout ready; version frozen)" : "", hypotheses_line);

    store::NewKbEntry entry;
    entry.kind = kb_kind(outcome.verdict);
    entry.title = fmt::format("Verdict {}: {} — {} v{}", b->id, verdict, b->strategy_name, b->version);
    entry.body = std::move(summary);
    entry.session_id = sid;
    entry.refs = Refs{.strategy_id = b->strategy_id, .strategy_version_id = b->strategy_version_id, .backtest_id = b->id};
    // Inserted before the event is built, because the event refers to the new entry by its id.
    auto kb = TRY(store::insert_kb_entry(cx.store, std::move(entry)));

    auto event = events::NewEvent::of("verdict", fmt::format("{}: {} — {}", b->id, verdict, unicode::clip(outcome.reason, 200)));
    if (sid) event = events::with_session(std::move(event), *sid);
    event = events::with_refs(std::move(event), Refs{.strategy_id = b->strategy_id, .backtest_id = b->id, .kb_id = kb.id});
    event = events::with_level(std::move(event), verdict_level(outcome.verdict));
    core::record_event(cx, events::with_detail(std::move(event), {{"verdict", verdict},
                                                                  {"rule", std::string(store::rule_text(outcome.rule))},
                                                                  {"strategyStatus", std::string(store::status_text(status))},
                                                                  {"holdoutReady", outcome.freeze},
                                                                  {"audits", audits_to_value(audits)},
                                                                  {"hypotheses", marked_hypotheses_to_value(marked)}}));
    // Hypotheses were marked as changed one by one in the loop above; these calls cover the other
    // records affected by the verdict.
    cx.changed(ChangeKind::Backtests, b->id);
    cx.changed(ChangeKind::Strategies, b->strategy_id);
    cx.changed(ChangeKind::Kb, kb.id);
    return store::done();
}

}  // namespace orvo::lab::orchestrator::workflow
