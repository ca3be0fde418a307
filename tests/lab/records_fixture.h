// Store tests of the research records: a lab.db with helpers that create the records a test builds on, and
// a trigger that makes chosen inserts fail so the all-or-nothing writers can be checked.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "lab/store/debate.h"
#include "lab/store/hypotheses.h"
#include "lab/store/testing/planted.h"
#include "lab/store/strategies.h"
#include "fixtures/reads.h"
#include "lab_fixture.h"

namespace orvo::lab::test {

// Hypotheses and strategy versions each have a `new_` method that fills a complete input, which a
// test can change before storing it, and a partner that inserts such an input through `store_` and
// hands back the stored record. The default texts and agents are fixed, so two calls without
// arguments ask for two records with the same content.
class RecordsTest : public StoreTest {
protected:
    store::NewHypothesis new_hypothesis(std::string title = "Momentum persists after breakouts") {
        store::NewHypothesis h;
        h.author_agent = "trend";
        h.critic_agent = "trend-critic";
        h.department = Department::Technical;
        h.title = std::move(title);
        h.markets = {"SPY", "QQQ"};
        h.signal_name = "breakout_momentum";
        h.rationale = "Breakouts attract flows.";
        h.data_sources = {"massive:daily@v3"};
        h.calculation = "close > max(high, 20)";
        h.availability = "end of day";
        h.expected_use = "entry filter";
        h.limitations = {"thin in 2008"};
        h.test_design = "walk-forward";
        h.uncertainty = store::Uncertainty::Medium;
        h.evidence = {{"EXP-0001", "works in-sample"}};
        h.status = store::HypothesisStatus::UnderCriticism;
        return h;
    }
    store::Hypothesis hypothesis(std::string title = "Momentum persists after breakouts") {
        auto made = store::insert_hypothesis(store_, new_hypothesis(std::move(title)));
        EXPECT_TRUE(made) << made.error().fmt();
        return *made;
    }
    // A review of the hypothesis with objections of the given severities.
    store::ReviewOutcome review(std::string const& hypothesis_id, std::vector<store::Severity> severities,
                                store::ReviewVerdict verdict = store::ReviewVerdict::NeedsRevision) {
        store::NewReview r;
        r.hypothesis_id = hypothesis_id;
        r.reviewer_agent = "trend-critic";
        r.round = 1;
        r.verdict = verdict;
        r.summary = "Needs work.";
        r.task_id = "TSK-000001";
        // One objection per severity, in the order given and otherwise identical: two severities
        // give two objections that differ only in severity, and an empty list gives a review
        // without objections.
        for (auto s : severities) r.objections.push_back({"look-ahead", "uses the close", {"EXP-0002"}, s});
        auto stored = store::insert_review(store_, r);
        EXPECT_TRUE(stored) << stored.error();
        return *stored;
    }
    store::NewStrategyVersion new_version(std::vector<std::string> hypotheses = {}) {
        store::NewStrategyVersion v;
        v.spec = {{"rules", {{"entry", "breakout"}}}, {"name", "Breakout"}};
        // The hash has two spaces on either side, so a test that compares it with a stored one has
        // to reckon with them.
        v.spec_hash = "  abc123  ";
        // The provenance names HYP-0001 whatever `hypotheses` holds, so the version can cite a
        // hypothesis it does not list.
        v.provenance = {{"entry", "close > max20", "HYP-0001", "flows", "trend", {"EXP-0001"}, "none", std::nullopt}};
        v.hypotheses = std::move(hypotheses);
        v.change_note = "first";
        v.created_by = "cqro";
        return v;
    }
    store::CreatedStrategy strategy(std::string name = "Breakout") {
        // The first version takes the defaults of `new_version` and therefore lists no hypotheses.
        auto made = store::insert_strategy(store_, {.name = std::move(name), .created_by = "cqro", .version = new_version()});
        EXPECT_TRUE(made) << made.error().fmt();
        return *made;
    }
    store::Backtest backtest(std::string const& version_id, store::BacktestMode mode = store::BacktestMode::Research) {
        auto made = store::insert_backtest(store_, {.strategy_version_id = version_id, .task_id = "TSK-000001",
                                                    .mode = mode, .plan = {{"folds", 3}}, .objective = "check",
                                                    .costs = {{"bps", 2}}});
        EXPECT_TRUE(made) << made.error();
        return *made;
    }
    // The statements `run` prepared, in order, each once.
    std::vector<std::string> statements_of(std::function<void()> const& run) {
        std::vector<std::string> seen;
        // SQLite reports a statement when it starts to run, so one that is prepared but not
        // stepped does not show up. The callback is a plain function pointer and cannot capture,
        // which is why the list travels as the context pointer.
        sqlite3_trace_v2(
            store_.db().raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* stmt, void*) {
                auto& out = *static_cast<std::vector<std::string>*>(context);
                // This is the text with its placeholders, not the bound values, so one insert run
                // for three rows is listed once.
                std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                if (std::find(out.begin(), out.end(), sql) == out.end()) out.push_back(sql);
                return 0;
            },
            &seen);
        run();
        // The connection holds the address of `seen`, a local, so tracing has to end before the
        // function returns.
        sqlite3_trace_v2(store_.db().raw(), 0, nullptr, nullptr);
        return seen;
    }
    // Every later insert into `table` (whose new row matches `new_row`) fails.
    void fail_inserts(store::Ident table, std::optional<store::Match> new_row = std::nullopt) {
        // Without `new_row` the failure applies to any insert into the table. It stays in place
        // until `stop_failing` is called for the same table.
        auto planted = store::plant_failure(store_.db(), {.table = table, .new_row = new_row});
        // A fatal assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(planted) << planted.error().fmt();
    }
    void stop_failing(store::Ident table) { ASSERT_TRUE(store::stop_failure(store_.db(), table)); }
    // The counter's name is the prefix after `id:`, so `counter("HYP")` reads `id:HYP`.
    std::int64_t counter(std::string const& prefix) {
        return read::counter(store_, "id:" + prefix);
    }
};

}  // namespace orvo::lab::test
