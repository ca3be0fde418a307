// The list and look-up queries that the schema's indexes are meant to serve must not scan a whole table or
// sort in a temporary B-tree. The statements are the store's own: they are captured while the store runs.
#include <sqlite3.h>

#include <functional>
#include <set>

#include "lab/store/data_syncs.h"
#include "lab/store/decisions.h"
#include "lab/store/experiments.h"
#include "lab/store/kb.h"
#include "../records_fixture.h"

namespace orvo::lab::test {
namespace {

// RecordsTest supplies the record makers and statements_of, which returns the SQL a callback
// caused the store to run.
class QueryPlans : public RecordsTest {
protected:
    // Returns SQLite's plan for one statement, a line per step. EXPLAIN QUERY PLAN describes the
    // statement without running it, and parameters left unbound count as NULL, so captured SQL can
    // be passed as it is.
    std::vector<std::string> plan(std::string const& sql) {
        auto stmt = store_.db().prepare("EXPLAIN QUERY PLAN " + sql);
        EXPECT_TRUE(stmt) << sql;
        std::vector<std::string> lines;
        while (*stmt->step()) lines.push_back(*stmt->text("detail"));
        return lines;
    }
};

TEST_F(QueryPlans, IndexedQueriesNeitherScanNorSort) {
    // Real records supply the ids that several cases ask for. Other cases need no matching row,
    // because what is examined is the statement's plan and not its result.
    auto h = hypothesis();
    auto s = strategy();
    backtest(s.version.id);
    // A failed ASSERT inside a callback leaves only that callback, so the statements captured up
    // to then are still examined.
    struct Case {
        char const* what;
        std::function<void()> run;
    } const cases[] = {
        {"hypothesis with its counts", [&] { ASSERT_TRUE(store::find_hypothesis(store_, h.id)); }},
        {"child hypotheses", [&] { ASSERT_TRUE(store::list_child_hypotheses(store_, h.id)); }},
        {"knowledge base by kind", [&] { ASSERT_TRUE(store::list_kb_entries(store_, {.kind = store::KbKind::Lesson})); }},
        {"session summary", [&] { ASSERT_TRUE(store::latest_kb_summary(store_, "SES-0001")); }},
        {"decisions about a subject",
         [&] { ASSERT_TRUE(store::list_decisions(store_, {.subject_kind = "hypothesis", .subject_id = h.id})); }},
        {"decisions of a session", [&] { ASSERT_TRUE(store::list_decisions(store_, {.session_id = "SES-0001"})); }},
        {"decisions of an agent", [&] { ASSERT_TRUE(store::list_decisions(store_, {.agent_id = "cqro"})); }},
        {"trial family", [&] { ASSERT_TRUE(store::trial_family_stats(store_, "f")); }},
        {"trial family of a backtest", [&] { ASSERT_TRUE(store::trial_family_stats_of_backtest(store_, "f", "BT-0001")); }},
        {"variants a family tried", [&] { ASSERT_TRUE(store::count_tried_variants(store_, "f", {"a", "b"})); }},
        {"backtests of a version", [&] { ASSERT_TRUE(store::list_backtests_for_version(store_, s.version.id)); }},
        {"backtests of a strategy", [&] { ASSERT_TRUE(store::list_backtests(store_, {.strategy_id = s.strategy.id})); }},
        {"backtests by verdict",
         [&] { ASSERT_TRUE(store::list_backtests(store_, {.verdict = store::BacktestVerdict::Passed})); }},
        {"strategy detail", [&] { ASSERT_TRUE(store::strategy_detail(store_, s.strategy.id)); }},
        {"newest sync of a source", [&] { ASSERT_TRUE(store::latest_data_sync(store_, "fred")); }},
        {"audit of a kind", [&] { ASSERT_TRUE(store::find_audit_for_backtest(store_, "BT-0001", store::AuditKind::Execution)); }},
    };
    for (auto const& c : cases) {
        auto statements = statements_of(c.run);
        // Without this check a case that captured nothing would pass, as the loops below would
        // have no lines to look at.
        ASSERT_FALSE(statements.empty()) << c.what;
        for (auto const& sql : statements)
            for (auto const& line : plan(sql)) {
                // An indexed look-up is reported as SEARCH. SCAN means walking a whole table or a
                // whole index, and both count as failures here.
                bool scans = line.starts_with("SCAN ");
                // SQLite reports such a step as USE TEMP B-TREE, for grouping and DISTINCT as well
                // as for ORDER BY, so those are caught too.
                bool sorts = line.find("TEMP B-TREE") != std::string::npos;
                EXPECT_FALSE(scans || sorts) << c.what << ": " << line << "\n" << sql;
            }
    }
}

}  // namespace
}  // namespace orvo::lab::test
