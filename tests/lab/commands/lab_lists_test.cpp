// The lab's list and detail commands on a real lab.db: the statements they prepare and the values they bind
// (read back through SQLite's statement trace), their limits, the refusals of their argument readers, and
// the JSON form of each record.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "lab/commands/queries.h"
#include "lab/store/backtests.h"
#include "lab/store/experiments.h"
#include "lab/store/hypotheses.h"
#include "lab/store/kb.h"
#include "lab/store/strategies.h"
#include "../lab_found_fixture.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;

// The helpers put rows straight into the store, and call() then asks for them through the command,
// so a test sees the whole way from the argument reader to the JSON text. Each test gets a lab of
// its own, which is why ids can be written out in the expectations.
class LabLists : public ::testing::Test {
protected:
    // The clock stands at 2026-03-04T05:06:07.089Z, the time the record tests expect in createdAt.
    // Rows made by the helpers therefore share one time, and their order in a list can't come from
    // it.
    LabLists() { lab_.store()->clock = std::make_shared<orvo::test::ManualClock>(commands_time()); }

    orvo::test::Answer call(std::string_view name, json args = json::object()) {
        return lab_.test_app().call(name, std::move(args));
    }

    // The statements a command ran, with their bound values written in.
    std::vector<std::string> statements_of(std::string_view name, json args) {
        // Hooks SQLite's statement trace on the lab's connection, runs the command and returns the
        // SQL it executed, in order. It works only while the command uses this same connection.
        std::vector<std::string> seen;
        // The guard is a temporary that is gone by the end of this statement, so the fixture isn't
        // holding the store when the command asks for it.
        auto* db = lab_.store()->db().raw();
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* stmt, void*) {
                auto& out = *static_cast<std::vector<std::string>*>(context);
                // The expanded text has the bound values in place of the placeholders. SQLite
                // allocates it, so it must be released with sqlite3_free, and it can be null when
                // memory or the length limit runs out; an empty entry then still counts the
                // statement.
                char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
                out.emplace_back(sql ? sql : "");
                sqlite3_free(sql);
                return 0;
            },
            &seen);
        auto answer = call(name, std::move(args));
        // The trace holds a pointer to the local vector, so it has to be removed before this
        // function returns; otherwise a later statement would write through a dangling pointer.
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        EXPECT_TRUE(answer.ok()) << name << ": " << answer.message();
        return seen;
    }

    // The plain auto return type drops references, so the caller gets a value that doesn't depend
    // on the guard, which is released on return.
    template <class F>
    auto with_store(F&& body) {
        auto guard = lab_.store();
        return body(*guard);
    }

    // Sets only what a task needs, leaving the other columns at their defaults for the record
    // test. Ids count up from TSK-000001 in each new lab.
    std::string task(std::string agent, std::optional<std::string> session = std::nullopt) {
        return with_store([&](store::LabStore& s) {
            store::NewTask t;
            t.agent_id = std::move(agent);
            t.title = "Scan the breadth data";
            t.instructions = "Look for divergences.";
            t.session_id = std::move(session);
            auto made = store::insert_task(s, std::move(t));
            EXPECT_TRUE(made) << made.error().fmt();
            return made->id;
        });
    }

    // Events made here belong to the agent "sd", so a test about another agent has to insert its
    // own.
    std::int64_t event(std::string kind, json detail = nullptr, std::string title = "something happened") {
        return with_store([&](store::LabStore& s) {
            auto e = events::NewEvent::of(std::move(kind), std::move(title));
            e.agent_id = "sd";
            // A null detail leaves the field unset, which is how the tally test makes a call event
            // that has only a title to go by.
            if (!detail.is_null()) e.detail = std::move(detail);
            auto made = store::insert_event(s, std::move(e));
            EXPECT_TRUE(made) << made.error().fmt();
            return made->id;
        });
    }

    // Leaves the optional fields alone; the record test pins what they default to. The author is
    // "trend" throughout.
    store::Hypothesis hypothesis(std::string title) {
        return with_store([&](store::LabStore& s) {
            store::NewHypothesis h;
            h.author_agent = "trend";
            h.department = Department::Technical;
            h.title = std::move(title);
            h.signal_name = "breakout";
            h.rationale = "Flows follow breakouts.";
            auto made = store::insert_hypothesis(s, std::move(h));
            EXPECT_TRUE(made) << made.error().fmt();
            return *made;
        });
    }

    store::Experiment experiment(std::string kind = "scan") {
        return with_store([&](store::LabStore& s) {
            store::NewExperiment x;
            x.kind = std::move(kind);
            x.agent_id = "sd";
            // The key with a capital letter is there for the sorting check: "Zeta" has to come out
            // ahead of "alpha".
            x.params = {{"window", 20}, {"alpha", 0.5}, {"Zeta", true}};
            auto made = store::insert_experiment(s, std::move(x));
            EXPECT_TRUE(made) << made.error().fmt();
            return *made;
        });
    }

    // A backtest needs a strategy version, so this also creates a strategy and its first version.
    // The task id is plain text here; no task is inserted for it.
    store::Backtest backtest() {
        return with_store([&](store::LabStore& s) {
            store::NewStrategyVersion v;
            v.spec = {{"name", "Breakout"}};
            v.spec_hash = "abc";
            v.change_note = "first";
            v.created_by = "cqro";
            auto made = store::insert_strategy(s, {.name = "Breakout", .created_by = "cqro", .version = v});
            EXPECT_TRUE(made) << made.error().fmt();
            auto bt = store::insert_backtest(s, {.strategy_version_id = made->version.id, .task_id = "TSK-000001",
                                                 .costs = {{"slippageBps", 2}, {"commission", 1}}});
            EXPECT_TRUE(bt) << bt.error();
            return *bt;
        });
    }

    RunningLab lab_;
};

// Each query goes in with its keys in some order, and the expected SQL has the conditions in one
// fixed order per command.
TEST_F(LabLists, StatementsFollowTheFilterOrderWhateverTheKeyOrder) {
    // The query is either an object by field name or an array by position. In
    // json::array({nullptr, "sd", nullptr, -5}) the second place is agentId and the fourth the
    // limit, so it filters on "sd" and asks for one row.
    struct Case {
        std::string_view command;
        json query;
        std::string sql;
    };
    // The two computed columns are taken from the store's own constants, so rewording them doesn't
    // break this test. The line breaks and indentation of the rest are part of the comparison.
    std::string const backtest_base =
        "SELECT b.*, s.name AS strategy_name, v.version AS version_number,\n"
        "            " + std::string(store::cost_stress_of) + " AS stress_of,\n"
        "            " + std::string(store::run_kind_of) + " AS run_kind\n"
        "     FROM backtests b\n"
        "     JOIN strategy_versions v ON v.id = b.strategy_version_id\n"
        "     JOIN strategies s ON s.id = b.strategy_id";
    // Without a limit the list stops at 200; given ones are held between 1 and 1000, so 0 and -5
    // become 1 and 5000 becomes 1000. A null field or an empty kinds list adds no condition, but
    // an empty string does. A status may also come as {"waiting": null}. In lab_events, afterId
    // turns the order from newest first to oldest first.
    Case const cases[] = {
        {"lab_tasks", json::object(), "SELECT * FROM tasks ORDER BY rowid DESC LIMIT 200"},
        {"lab_tasks", {{"status", "done"}, {"agentId", "sd"}},
         "SELECT * FROM tasks WHERE agent_id = 'sd' AND status = 'done' ORDER BY rowid DESC LIMIT 200"},
        {"lab_tasks", {{"status", {{"waiting", nullptr}}}, {"sessionId", "SES-0001"}, {"limit", 0}},
         "SELECT * FROM tasks WHERE session_id = 'SES-0001' AND status = 'waiting' ORDER BY rowid DESC LIMIT 1"},
        {"lab_tasks", json::array({nullptr, "sd", nullptr, -5}),
         "SELECT * FROM tasks WHERE agent_id = 'sd' ORDER BY rowid DESC LIMIT 1"},
        {"lab_tasks", {{"sessionId", nullptr}, {"limit", 5000}}, "SELECT * FROM tasks ORDER BY rowid DESC LIMIT 1000"},
        {"lab_tasks", {{"agentId", ""}}, "SELECT * FROM tasks WHERE agent_id = '' ORDER BY rowid DESC LIMIT 200"},
        {"lab_backtests", {{"verdict", "passed"}, {"strategyId", "STR-0001"}},
         backtest_base + " WHERE b.strategy_id = 'STR-0001' AND b.verdict = 'passed' ORDER BY b.rowid DESC LIMIT 200"},
        {"lab_backtests", {{"verdict", {{"failed", nullptr}}}, {"limit", -5}},
         backtest_base + " WHERE b.verdict = 'failed' ORDER BY b.rowid DESC LIMIT 1"},
        {"lab_backtests", json::array({"STR-0002"}),
         backtest_base + " WHERE b.strategy_id = 'STR-0002' ORDER BY b.rowid DESC LIMIT 200"},
        {"lab_backtests", {{"strategyId", nullptr}, {"verdict", nullptr}, {"limit", 5000}},
         backtest_base + " ORDER BY b.rowid DESC LIMIT 1000"},
        {"lab_experiments", {{"kind", "scan"}, {"agentId", "sd"}},
         "SELECT * FROM experiments WHERE agent_id = 'sd' AND kind = 'scan' ORDER BY rowid DESC LIMIT 200"},
        {"lab_experiments", {{"kind", "scan"}, {"sessionId", "SES-0001"}, {"agentId", "sd"}, {"limit", 0}},
         "SELECT * FROM experiments WHERE agent_id = 'sd' AND session_id = 'SES-0001' AND kind = 'scan' "
         "ORDER BY rowid DESC LIMIT 1"},
        {"lab_events", json::object(), "SELECT * FROM events ORDER BY id DESC LIMIT 200"},
        {"lab_events", {{"kinds", json::array()}, {"limit", 5000}}, "SELECT * FROM events ORDER BY id DESC LIMIT 1000"},
        {"lab_events",
         {{"kinds", {"session_paused", "session_stopping"}},
          {"afterId", 3},
          {"beforeId", 9},
          {"taskId", "TSK-000001"},
          {"agentId", "sd"},
          {"sessionId", "SES-0001"},
          {"limit", -3}},
         "SELECT * FROM events WHERE session_id = 'SES-0001' AND agent_id = 'sd' AND task_id = 'TSK-000001' AND id < 9 "
         "AND id > 3 AND kind IN ('session_paused', 'session_stopping') ORDER BY id ASC LIMIT 1"},
        {"lab_events", {{"sessionId", ""}}, "SELECT * FROM events WHERE session_id = '' ORDER BY id DESC LIMIT 200"},
        {"lab_kb", {{"limit", 3000}, {"kind", "note"}},
         "SELECT * FROM kb_entries WHERE kind = 'note' ORDER BY rowid DESC LIMIT 1000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.query.dump());
        // Comparing with a list of one also shows that the command runs a single statement.
        EXPECT_EQ(statements_of(c.command, {{"query", c.query}}), std::vector<std::string>{c.sql});
    }
}

// The search text is split at blanks, so " 50%  a_b " gives the two words 50% and a_b. Each word
// must be found in at least one of four columns, and all the words must be found.
TEST_F(LabLists, HypothesisSearchBindsEscapedWordsAfterStatusAndAgent) {
    auto statements = statements_of("lab_hypotheses", {{"query", {{"search", " 50%  a_b "}, {"agentId", "trend"},
                                                                  {"status", "tested"}, {"limit", 0}}}});
    ASSERT_EQ(statements.size(), 1u);
    auto const& sql = statements[0];
    // The search starts at the outer FROM, so a WHERE inside the column list can't be taken for
    // the main one. If the FROM is missing, the result is npos and the next line fails.
    auto where = sql.find(" WHERE ", sql.find("FROM hypotheses h"));
    ASSERT_NE(where, std::string::npos) << sql;
    // Each '\\' in these literals is one backslash in the SQL. The percent sign and the underscore
    // of the search words carry it, so LIKE takes them as ordinary characters and only the outer
    // percent signs as wildcards.
    EXPECT_EQ(sql.substr(where),
              " WHERE h.status = 'tested' AND (h.author_agent = 'trend' OR h.critic_agent = 'trend') AND "
              "(h.id LIKE '%50\\%%' ESCAPE '\\' OR h.title LIKE '%50\\%%' ESCAPE '\\' OR h.signal_name LIKE "
              "'%50\\%%' ESCAPE '\\' OR h.rationale LIKE '%50\\%%' ESCAPE '\\') AND (h.id LIKE '%a\\_b%' ESCAPE '\\' "
              "OR h.title LIKE '%a\\_b%' ESCAPE '\\' OR h.signal_name LIKE '%a\\_b%' ESCAPE '\\' OR h.rationale LIKE "
              "'%a\\_b%' ESCAPE '\\') ORDER BY h.updated_at DESC, h.rowid DESC LIMIT 1");
}

TEST_F(LabLists, FiftyPercentMatchesOnlyItself) {
    auto fifty = hypothesis("The 50% retracement holds");
    // The two other titles contain 50 without a percent sign. Unescaped, the pattern would be
    // '%50%%' and match all three.
    hypothesis("The 50 day average holds");
    hypothesis("Breakouts after 500 bars");
    auto answer = call("lab_hypotheses", {{"query", {{"search", "50%"}}}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    ASSERT_EQ(answer.value.size(), 1u) << answer.value.dump();
    EXPECT_EQ(answer.value[0]["id"], fifty.id);

    // The words are matched one by one and without regard to ASCII case, so they needn't stand in
    // the title's order.
    answer = call("lab_hypotheses", {{"query", {{"search", "RETRACEMENT 50%"}}}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value.size(), 1u);
}

// With five tasks stored, 0 and -5 are raised to 1 and return one row, while 5000 and null, which
// means the default, both leave room for all five.
TEST_F(LabLists, LimitsCutTheRowsReturned) {
    for (int i = 0; i < 5; ++i) task("sd");
    struct Case {
        json limit;
        std::size_t rows;
    } const cases[] = {{0, 1}, {-5, 1}, {1, 1}, {5000, 5}, {nullptr, 5}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.limit.dump());
        auto answer = call("lab_tasks", {{"query", {{"limit", c.limit}}}});
        ASSERT_TRUE(answer.ok()) << answer.message();
        EXPECT_EQ(answer.value.size(), c.rows);
    }
    // A limit of 0 keeps the newest row, which here is the fifth one inserted.
    auto newest = call("lab_tasks", {{"query", {{"limit", 0}}}});
    EXPECT_EQ(newest.value[0]["id"], "TSK-000005");
}

TEST_F(LabLists, EventsComeOldestFirstStrictlyBetweenTheIds) {
    std::vector<std::int64_t> ids;
    // Even positions are tool calls and odd ones pauses, so a filter on session_paused leaves
    // positions 1, 3, 5, 7 and 9.
    for (int i = 0; i < 10; ++i) ids.push_back(event(i % 2 ? "session_paused" : "tool_call"));
    // Returns the ids in the order of the answer, so the comparisons below check the order as well
    // as the choice of rows.
    auto ids_of = [&](json query) {
        auto answer = call("lab_events", {{"query", std::move(query)}});
        EXPECT_TRUE(answer.ok()) << answer.message();
        std::vector<std::int64_t> out;
        for (auto const& e : answer.value) out.push_back(e["id"].get<std::int64_t>());
        return out;
    };
    // Both bounds are exclusive: after position 2 and before position 7 leaves 3 to 6.
    EXPECT_EQ(ids_of({{"beforeId", ids[7]}, {"afterId", ids[2]}}),
              (std::vector<std::int64_t>{ids[3], ids[4], ids[5], ids[6]}));
    // Given afterId, the limit keeps the oldest rows past that point, so a reader can go forward
    // without skipping any.
    EXPECT_EQ(ids_of({{"beforeId", ids[7]}, {"afterId", ids[2]}, {"limit", 2}}), (std::vector<std::int64_t>{ids[3], ids[4]}));
    // Without afterId the limit keeps the newest rows below the bound, here 5 and 6, and they are
    // still answered oldest first although the statement selects them newest first.
    EXPECT_EQ(ids_of({{"beforeId", ids[7]}, {"limit", 2}}), (std::vector<std::int64_t>{ids[5], ids[6]}));
    EXPECT_EQ(ids_of({{"limit", 0}}), (std::vector<std::int64_t>{ids[9]}));
    // Nothing after the last id is an empty list, not an error.
    EXPECT_EQ(ids_of({{"afterId", ids[9]}}), std::vector<std::int64_t>{});
    EXPECT_EQ(ids_of({{"kinds", {"session_paused"}}, {"limit", 2}}), (std::vector<std::int64_t>{ids[7], ids[9]}));
    // By position, beforeId is fifth and afterId sixth, so this asks for what lies between
    // positions 0 and 3.
    EXPECT_EQ(ids_of(json::array({nullptr, nullptr, nullptr, nullptr, ids[3], ids[0]})),
              (std::vector<std::int64_t>{ids[1], ids[2]}));
}

// The second run of a validation task at costs x2 is its cost stress: the lists name the main run, and the
// snapshot counts it apart from the runs awaiting audits. A run at x1.5, or beside an unfinished main run,
// is an ordinary run. A run that failed before its verdict is counted as failed in the engine, a stress run too,
// and a run still running as running, never as pending.
TEST_F(LabLists, CostStressRunsNameTheirMainRunAndAreNotCountedAsAwaitingAudits) {
    // A null multiplier means the plan has no costs at all, which is how a main run is written
    // here.
    struct Run {
        std::string task;
        json multiplier;
        std::optional<store::BacktestStatus> ended;  // none: still running
    };
    // stress_of holds one entry per run in the order they are inserted, null for an ordinary run.
    // backtest_counts is the snapshot's whole object; a count of zero is left out of it.
    struct Case {
        std::string name;
        std::vector<Run> runs;
        std::vector<json> stress_of;
        json backtest_counts;
    };
    std::optional const done = store::BacktestStatus::Done, failed = store::BacktestStatus::Failed;
    // An empty optional makes the loop skip the update, so the run keeps the status it was
    // inserted with.
    std::optional<store::BacktestStatus> const running;
    // Multipliers of 2 and 3 make a stress run, 1.5 doesn't. Being named as a stress run and being
    // counted as one are separate: a stress run that is still running or has failed already names
    // BT-0001, yet is counted under running or engine_failed.
    Case const cases[] = {
        {"main then x2", {{"TSK-1", nullptr, done}, {"TSK-1", 2, done}}, {nullptr, "BT-0001"},
         {{"pending", 1}, {"cost_stress", 1}}},
        {"x1.5 is no stress", {{"TSK-1", nullptr, done}, {"TSK-1", 1.5, done}}, {nullptr, nullptr}, {{"pending", 2}}},
        {"main not finished", {{"TSK-1", nullptr, running}, {"TSK-1", 2.5, done}}, {nullptr, nullptr},
         {{"running", 1}, {"pending", 1}}},
        {"another task's run", {{"TSK-1", nullptr, done}, {"TSK-2", 2, done}}, {nullptr, nullptr}, {{"pending", 2}}},
        {"a text multiplier counts as 1", {{"TSK-1", "x", done}, {"TSK-1", 3, done}}, {nullptr, "BT-0001"},
         {{"pending", 1}, {"cost_stress", 1}}},
        {"a stress run still running", {{"TSK-1", nullptr, done}, {"TSK-1", 2, running}}, {nullptr, "BT-0001"},
         {{"running", 1}, {"pending", 1}}},
        {"a failed run", {{"TSK-1", nullptr, failed}, {"TSK-1", nullptr, done}}, {nullptr, nullptr},
         {{"engine_failed", 1}, {"pending", 1}}},
        {"a failed stress run", {{"TSK-1", nullptr, done}, {"TSK-1", 2, failed}}, {nullptr, "BT-0001"},
         {{"engine_failed", 1}, {"pending", 1}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lab for each case makes the ids start again at BT-0001 and keeps the other cases'
        // runs out of the counts. The fixture's own lab is not used here.
        RunningLab lab;
        {
            // The surrounding block ends the guard's life before the commands below are called.
            auto guard = lab.store();
            store::NewStrategyVersion v;
            v.spec = {{"name", "Breakout"}};
            v.spec_hash = "abc";
            v.created_by = "cqro";
            auto made = store::insert_strategy(*guard, {.name = "Breakout", .created_by = "cqro", .version = v});
            ASSERT_TRUE(made) << made.error().fmt();
            for (auto const& r : c.runs) {
                json plan = json::object();
                if (!r.multiplier.is_null()) plan["costs"] = {{"multiplier", r.multiplier}};
                auto bt = store::insert_backtest(*guard, {.strategy_version_id = made->version.id, .task_id = r.task,
                                                          .mode = store::BacktestMode::Validation, .plan = plan});
                ASSERT_TRUE(bt) << bt.error();
                if (r.ended) {
                    // Only the status is patched. The verdict stays as inserted, which is why a
                    // finished ordinary run shows up as pending in the counts.
                    store::BacktestPatch patch;
                    patch.status = *r.ended;
                    ASSERT_TRUE(store::update_backtest(*guard, bt->id, patch));
                }
            }
        }
        auto list = lab.test_app().call("lab_backtests", {{"query", json::object()}});
        ASSERT_TRUE(list.ok()) << list.message();
        std::vector<json> stress_of;
        // The list comes newest first, so walking it backwards restores the order in which the
        // case lists its runs.
        for (auto it = list.value.rbegin(); it != list.value.rend(); ++it) stress_of.push_back((*it)["stressOf"]);
        EXPECT_EQ(stress_of, c.stress_of);
        // Each case has two runs, so BT-0002 is its second one, and the detail command must agree
        // with the list about it.
        auto one = lab.test_app().call("lab_backtest", {{"id", "BT-0002"}});
        ASSERT_TRUE(one.ok()) << one.message();
        EXPECT_EQ(one.value["backtest"]["stressOf"], c.stress_of[1]);
        auto snap = lab.test_app().call("lab_snapshot");
        ASSERT_TRUE(snap.ok()) << snap.message();
        // The whole object is compared, so a count under an unexpected name fails as well as a
        // wrong number.
        EXPECT_EQ(snap.value["counts"]["backtests"], c.backtest_counts);
    }
}

// The readers refuse before the lab is consulted: on an app whose lab has not started, a bad argument is
// still answered with the reader's plain text, and a good one with `not_ready`.
TEST(LabListArguments, RefusedWithTheReadersTextBeforeTheLabIsConsulted) {
    // Setup is left out, so no lab is running behind the commands, and the kind of answer shows
    // how far a call got.
    orvo::test::TestApp app({.run_setup = false});
    struct Case {
        std::string_view command;
        json args;
        std::string text;
    };
    // A status may be a map with one key and a null value, so {"done": 1} fails on the value and
    // two keys fail on the length. An array may not have more places than the query has fields:
    // four values for a backtest query's three are refused. Numbers aren't converted, so neither
    // 1.5 nor "7" passes as an integer.
    Case const cases[] = {
        {"lab_tasks", json::object(), "invalid args `query` for command `lab_tasks`: command lab_tasks missing required key query"},
        {"lab_tasks", {{"query", {{"status", "complete"}}}},
         "invalid args `query` for command `lab_tasks`: unknown variant `complete`, expected one of `queued`, "
         "`running`, `waiting`, `done`, `failed`, `cancelled`, `blocked`"},
        {"lab_tasks", {{"query", {{"status", {{"done", 1}}}}}},
         "invalid args `query` for command `lab_tasks`: invalid type: integer, expected unit variant"},
        {"lab_tasks", {{"query", {{"status", {{"done", nullptr}, {"failed", nullptr}}}}}},
         "invalid args `query` for command `lab_tasks`: invalid length 2, expected a map with a single key"},
        {"lab_tasks", {{"query", "sd"}},
         "invalid args `query` for command `lab_tasks`: invalid type: string, expected struct TaskQuery"},
        {"lab_backtests", {{"query", {{"verdict", "pass"}}}},
         "invalid args `query` for command `lab_backtests`: unknown variant `pass`, expected one of `pending`, "
         "`passed`, `failed`, `invalid`, `inconclusive`"},
        {"lab_backtests", {{"query", json::array({"STR-0001", nullptr, 5, 1})}},
         "invalid args `query` for command `lab_backtests`: invalid length 4, expected struct BacktestQuery with 3 "
         "elements"},
        {"lab_hypotheses", {{"query", {{"status", "approved"}}}},
         "invalid args `query` for command `lab_hypotheses`: unknown variant `approved`, expected one of `proposed`, "
         "`researching`, `under_criticism`, `needs_revision`, `rejected`, `approved_for_testing`, `tested`, "
         "`validated`, `inconclusive`"},
        {"lab_hypotheses", {{"query", {{"limit", 1.5}}}},
         "invalid args `query` for command `lab_hypotheses`: invalid type: floating point, expected i64"},
        {"lab_kb", {{"query", {{"kind", "idea"}}}},
         "invalid args `query` for command `lab_kb`: unknown variant `idea`, expected one of `discovery`, `error`, "
         "`lesson`, `rejection`, `decision`, `summary`, `report`, `note`"},
        {"lab_events", {{"query", {{"kinds", {"a", 1}}}}},
         "invalid args `query` for command `lab_events`: invalid type: integer, expected a string"},
        {"lab_events", {{"query", {{"afterId", "7"}}}},
         "invalid args `query` for command `lab_events`: invalid type: string, expected i64"},
        {"lab_backtest", {{"id", 7}}, "invalid args `id` for command `lab_backtest`: invalid type: integer, expected a string"},
        {"lab_agent_detail", json::object(), "invalid args `agentId` for command `lab_agent_detail`: command lab_agent_detail missing required key agentId"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto answer = app.call(c.command, c.args);
        ASSERT_FALSE(answer.ok());
        // A refusal by the reader is a bare string, not a record with a code and a message.
        ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
        EXPECT_EQ(answer.value.get<std::string>(), c.text);
    }
    // An empty query is valid because its fields are optional, so these calls get past the reader
    // and meet the lab that isn't there.
    for (std::string_view command : {"lab_tasks", "lab_events", "lab_backtests", "lab_hypotheses", "lab_kb"}) {
        auto answer = app.call(command, {{"query", json::object()}});
        EXPECT_EQ(answer.code(), "not_ready") << command;
    }
}

// This check comes after the reader and before the lab, and unlike the reader it answers with a
// code.
TEST(LabListArguments, ExperimentIdFormIsCheckedWhileTheLabStarts) {
    orvo::test::TestApp app({.run_setup = false});
    // Refused are a lower-case prefix, a prefix with no digits, and 13 digits. The 12 digits tried
    // after the loop are accepted, so that call goes on to not_ready.
    for (std::string id : {"exp-12", "EXP-", "EXP-1234567890123"}) {
        auto answer = app.call("lab_experiment", {{"id", id}});
        EXPECT_EQ(answer.code(), "invalid_input") << id;
        EXPECT_EQ(answer.message(), "\"" + id + "\" is not a experiment id (EXP-\u2026).") << id;
    }
    EXPECT_EQ(app.call("lab_experiment", {{"id", "EXP-123456789012"}}).code(), "not_ready");
}

TEST_F(LabLists, TaskRecordHasItsTwentyThreeKeysWithNulls) {
    auto id = task("sd");
    auto answer = call("lab_tasks", {{"query", json::object()}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    // Comparing the raw text pins what a parsed value would hide: the order of the keys and 0.0
    // staying a decimal. Unset fields must appear as null. Values that task() doesn't set, such as
    // the kind "plan", are the store's defaults.
    EXPECT_EQ(answer.text,
              "[{\"id\":\"" + id +
                  "\",\"sessionId\":null,\"cycle\":0,\"parentId\":null,\"agentId\":\"sd\",\"kind\":\"plan\","
                  "\"title\":\"Scan the breadth data\",\"instructions\":\"Look for divergences.\",\"refs\":{},"
                  "\"status\":\"queued\",\"priority\":0,\"attempts\":0,\"createdBy\":null,"
                  "\"createdAt\":\"2026-03-04T05:06:07.089Z\",\"startedAt\":null,\"finishedAt\":null,"
                  "\"summary\":null,\"outcome\":null,\"error\":null,\"toolCalls\":0,\"costUsd\":0.0,"
                  "\"inputTokens\":0,\"outputTokens\":0}]");
    EXPECT_EQ(answer.value[0].size(), 23u);
}

TEST_F(LabLists, HypothesisRecordHasItsTwentySixKeys) {
    auto h = hypothesis("Breadth leads price");
    // An empty array is accepted as a query too; it stands for one with each field left out.
    auto answer = call("lab_hypotheses", {{"query", json::array()}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    // Lists that were never filled come out as [] and texts as "", while links to other records
    // come out as null. createdAt and updatedAt are equal because the clock doesn't move.
    EXPECT_EQ(answer.text,
              "[{\"id\":\"" + h.id +
                  "\",\"sessionId\":null,\"authorAgent\":\"trend\",\"criticAgent\":null,\"department\":\"technical\","
                  "\"title\":\"Breadth leads price\",\"markets\":[],\"signalName\":\"breakout\","
                  "\"rationale\":\"Flows follow breakouts.\",\"dataSources\":[],\"calculation\":\"\","
                  "\"availability\":\"\",\"expectedUse\":\"\",\"limitations\":[],\"testDesign\":\"\","
                  "\"uncertainty\":\"medium\",\"evidence\":[],\"status\":\"proposed\",\"parentId\":null,"
                  "\"revision\":0,\"strategyVersionId\":null,\"finalVerdict\":null,\"openCritical\":0,"
                  "\"openMajor\":0,\"createdAt\":\"2026-03-04T05:06:07.089Z\","
                  "\"updatedAt\":\"2026-03-04T05:06:07.089Z\"}]");
    EXPECT_EQ(answer.value[0].size(), 26u);
}

TEST_F(LabLists, ExperimentRecordHasItsSixteenKeysAndSortedParams) {
    auto x = experiment();
    auto answer = call("lab_experiments", {{"query", json::object()}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    // Two orders meet here: the record's keys keep their fixed order, while the free-form params
    // are sorted by byte, which puts the capital Z before the small letters.
    EXPECT_EQ(answer.text,
              "[{\"id\":\"" + x.id +
                  "\",\"sessionId\":null,\"taskId\":null,\"agentId\":\"sd\",\"kind\":\"scan\",\"purpose\":null,"
                  "\"params\":{\"Zeta\":true,\"alpha\":0.5,\"window\":20},\"dataVersions\":{},\"codeVersion\":null,"
                  "\"status\":\"running\",\"summary\":null,\"isTrial\":false,\"nVariants\":0,\"error\":null,"
                  "\"createdAt\":\"2026-03-04T05:06:07.089Z\",\"durationMs\":null}]");
    EXPECT_EQ(answer.value[0].size(), 16u);
}

TEST_F(LabLists, BacktestRecordHasItsTwentyTwoKeysAndAnEmptyPeriod) {
    auto bt = backtest();
    auto answer = call("lab_backtests", {{"query", json::object()}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    // The period is an object even when neither end is known, so a reader can look inside it
    // without a null check. The costs are sorted like params, so commission comes first although
    // slippageBps was given first.
    EXPECT_EQ(answer.text,
              "[{\"id\":\"" + bt.id + "\",\"strategyVersionId\":\"" + bt.strategy_version_id + "\",\"strategyId\":\"" +
                  bt.strategy_id +
                  "\",\"strategyName\":\"Breakout\",\"version\":1,\"sessionId\":null,\"taskId\":\"TSK-000001\","
                  "\"mode\":\"research\",\"status\":\"running\",\"verdict\":\"pending\",\"verdictReason\":null,"
                  "\"verdictRule\":null,"
                  "\"period\":{\"start\":null,\"end\":null},\"headline\":null,\"dataVersions\":{},"
                  "\"codeVersion\":null,\"costs\":{\"commission\":1,\"slippageBps\":2},\"hasResults\":false,"
                  "\"stressOf\":null,\"kind\":\"running\",\"createdAt\":\"2026-03-04T05:06:07.089Z\","
                  "\"finishedAt\":null}]");
    EXPECT_EQ(answer.value[0].size(), 22u);

    // A run without audits has an empty list, but one without a report has null.
    auto detail = call("lab_backtest", {{"id", bt.id}});
    ASSERT_TRUE(detail.ok()) << detail.message();
    EXPECT_EQ(detail.value["audits"], json::array());
    EXPECT_EQ(detail.value["report"], nullptr);
    EXPECT_EQ(call("lab_backtest", {{"id", "BT-9999"}}).message(), "Backtest BT-9999 was not found");
}

// The stored file has 500 rows in one table, and the answer carries 200 of them, which keeps a
// large result from filling the reply.
TEST_F(LabLists, ExperimentViewKeepsTwoHundredRowsOfATable) {
    auto x = experiment();
    json rows = json::array();
    for (int i = 0; i < 500; ++i) rows.push_back({{"z", i}, {"a", "row"}});
    // The three entries under tables test three shapes: a list of objects, a plain number and a
    // list of numbers. The number is dropped, and the list of numbers stays as a table without
    // rows, so two tables are expected.
    json file = {{"tables", {{"rows", rows}, {"count", 3}, {"numbers", {1, 2}}}}, {"warnings", {"thin data"}}};
    write_text(lab_.state().paths.artifacts / x.id / "results.json", file.dump());
    auto answer = call("lab_experiment", {{"id", x.id}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value["experiment"]["id"], x.id);
    ASSERT_EQ(answer.value["tables"].size(), 2u) << answer.value["tables"].dump().substr(0, 200);
    EXPECT_EQ(answer.value["tables"]["rows"].size(), 200u);
    EXPECT_EQ(answer.value["tables"]["numbers"], json::array());
    EXPECT_EQ(answer.value["warnings"], json::array({"thin data"}));
    // Finding the row with z at 0 in the text shows that the cut falls at the end of the table,
    // not at its start.
    EXPECT_NE(answer.text.find("{\"a\":\"row\",\"z\":0}"), std::string::npos);
}

// A results file with a byte that is not UTF-8 is refused as bad results, in a whole record whose message
// carries the parser's text with the byte replaced.
TEST_F(LabLists, ExperimentResultsWithABadByteAreRefusedAsBadResults) {
    auto x = experiment();
    write_text(lab_.state().paths.artifacts / x.id / "results.json", "{\"tables\":{\"a\":\"\xff\"}}");
    auto answer = call("lab_experiment", {{"id", x.id}});
    // Three things are told apart here: the call is rejected, the rejection is an object and not
    // the argument reader's bare string, and its code names the results file as the cause.
    ASSERT_EQ(answer.kind, orvo::test::Answer::Kind::Rejected) << answer.text;
    ASSERT_TRUE(answer.value.is_object()) << answer.text;
    EXPECT_EQ(answer.code(), "bad_results");
    EXPECT_NE(answer.message().find("results.json is not valid JSON: "), std::string::npos) << answer.message();
    // The answer is itself JSON text, so the bad byte quoted by the parser must not be passed on
    // as it is.
    EXPECT_TRUE(unicode::is_valid_utf8(answer.text)) << answer.text;
}

TEST_F(LabLists, ToolTallyMergesLabPrefixesAndKeepsFifty) {
    // These three calls count as one tool: the first loses its blanks and its mcp__lab__ prefix,
    // the second has no detail and is named by its title, the third is already plain. The blank
    // tool name and the event of another kind below add nothing to that count of 3.
    event("tool_call", {{"tool", " mcp__lab__lab_kb_note "}});
    event("tool_call", nullptr, "lab_kb_note");
    event("tool_call", {{"tool", "lab_kb_note"}});
    event("tool_call", {{"tool", "   "}});
    event("session_paused", {{"tool", "not_a_call"}});
    // Positions 0 to 48 are called twice and 49 once. With lab_kb_note that makes 1 + 49 = 50
    // tools ahead of tool_49. The zero padding makes the order by name the same as the order of
    // insertion, so tied tools have one expected order either way.
    for (int i = 0; i < 50; ++i) {
        auto name = fmt::format("tool_{:02}", i);
        event("tool_call", {{"tool", name}});
        if (i < 49) event("tool_call", {{"tool", name}});
    }
    // This calls the function behind the command directly, so a failure here points at the tally
    // and not at the agent detail around it.
    auto tally = with_store([](store::LabStore& s) { return commands::sources_used(s, "sd"); });
    ASSERT_TRUE(tally) << tally.error().fmt();
    ASSERT_EQ(tally->size(), 50u);
    EXPECT_EQ((*tally)[0].name, "lab_kb_note");
    EXPECT_EQ((*tally)[0].count, 3);
    EXPECT_EQ((*tally)[1].name, "tool_00");
    EXPECT_EQ((*tally)[1].count, 2);
    EXPECT_EQ(tally->back().name, "tool_48");  // tool_49, called once, is the 51st and dropped
}

TEST_F(LabLists, AgentDetailOfAQuietAgentHasEmptyListsAndItsTally) {
    auto answer = call("lab_agent_detail", {{"agentId", "cqro"}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value["agent"]["id"], "cqro");
    // For an agent with no activity each of these is an empty list, never null.
    for (auto key : {"tasks", "events", "hypotheses", "reviews", "outputs", "sourcesUsed"})
        EXPECT_EQ(answer.value[key], json::array()) << key;

    // Inserted by hand because event() would file it under "sd", and the tally counts only the
    // asked agent's calls.
    auto stored = with_store([](store::LabStore& s) {
        auto e = events::NewEvent::of("tool_call", "called");
        e.agent_id = "cqro";
        e.detail = json{{"tool", " mcp__lab__lab_kb_note "}};
        return store::insert_event(s, std::move(e));
    });
    ASSERT_TRUE(stored) << stored.error().fmt();
    answer = call("lab_agent_detail", {{"agentId", "cqro"}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value["sourcesUsed"], json::parse(R"([{"name":"lab_kb_note","count":1}])"));
    EXPECT_EQ(answer.value["events"].size(), 1u);

    // Agent ids are matched with their letter case, so the upper-case form of an existing one is
    // not found.
    auto unknown = call("lab_agent_detail", {{"agentId", "CQRO"}});
    EXPECT_EQ(unknown.code(), "not_found");
    EXPECT_EQ(unknown.message(), "Agent \"CQRO\" was not found");
}

TEST_F(LabLists, SessionListsClampTheirLimitAndKeepSessionsWithoutAMission) {
    // The left join keeps a session whose mission has no row, and COALESCE then shows the
    // mission's id in place of its name.
    std::string const select = "SELECT s.*, COALESCE(m.name, s.mission_id) AS mission_name\n"
                               "     FROM sessions s LEFT JOIN missions m ON m.id = s.mission_id "
                               "ORDER BY s.created_at DESC, s.rowid DESC LIMIT ";
    // Sessions have a default of 20, not the 200 of the other lists, but the same bounds of 1 and
    // 1000. The limit stands directly in the arguments, without a query around it.
    struct Case {
        json args;
        std::string limit;
    } const cases[] = {{json::object(), "20"}, {{{"limit", nullptr}}, "20"}, {{{"limit", 0}}, "1"},
                       {{{"limit", -5}}, "1"}, {{{"limit", 5000}}, "1000"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(statements_of("lab_sessions", c.args), std::vector<std::string>{select + c.limit});
    }

    // The rows are planted directly so that both can have the same created_at and a mission that
    // doesn't exist. The tie is settled by rowid, so SES-0002 comes first.
    for (std::string id : {"SES-0001", "SES-0002"})
        lab_.plant("sessions", {{"id", id}, {"name", "S"}, {"mission_id", "mission-gone"}, {"duration", "1h"},
                                {"duration_secs", 3600}, {"status", "completed"},
                                {"created_at", "2026-01-01T00:00:00.000Z"}, {"model", "m"},
                                {"claude_mode", "subscription"}, {"active_manager", "cqro"}, {"updated_at", "u"}});
    auto list = call("lab_sessions", {{"limit", 0}});
    ASSERT_TRUE(list.ok()) << list.message();
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0]["id"], "SES-0002");  // created in the same instant: the later insert first
    EXPECT_EQ(list.value[0]["missionName"], "mission-gone");

    auto first = task("sd", "SES-0001");
    auto second = task("sd", "SES-0001");
    // The report id leads to no entry, and the detail must still answer, with a null report.
    lab_.update("sessions", "SES-0001", {{"report_id", "KB-9999"}});
    auto detail = call("lab_session", {{"id", "SES-0001"}});
    ASSERT_TRUE(detail.ok()) << detail.message();
    EXPECT_EQ(detail.value["session"]["id"], "SES-0001");
    ASSERT_EQ(detail.value["tasks"].size(), 2u);
    // A session's tasks are listed oldest first, the opposite of lab_tasks. Both have the same
    // creation time, so the order can't rest on that alone.
    EXPECT_EQ(detail.value["tasks"][0]["id"], first);
    EXPECT_EQ(detail.value["tasks"][1]["id"], second);
    EXPECT_EQ(detail.value["report"], nullptr);
    EXPECT_EQ(call("lab_session", {{"id", "SES-0003"}}).message(), "Session SES-0003 was not found");
}

// The later mission is planted first, so the expected order can only come from created_at and not
// from the order of insertion.
TEST_F(LabLists, MissionRecordsHaveTheirSevenKeysOldestFirst) {
    lab_.plant("missions", {{"id", "mission-002"}, {"name", "Later"}, {"objective", "o"}, {"markets", "[\"SPY\"]"},
                            {"objectives", "[\"a\",\"b\"]"}, {"definition", "{}"},
                            {"created_at", "2026-02-01T00:00:00.000Z"}, {"updated_at", "u"}});
    lab_.plant("missions", {{"id", "mission-001"}, {"name", "Earlier"}, {"objective", "o"}, {"markets", "[]"},
                            {"objectives", "[]"}, {"definition", "{}"}, {"created_at", "2026-01-01T00:00:00.000Z"},
                            {"updated_at", "u"}});
    auto answer = call("lab_missions");
    ASSERT_TRUE(answer.ok()) << answer.message();
    // Markets and objectives are stored as JSON text and must be answered as real lists, not as
    // strings. The definition and the update time are columns that the record leaves out.
    EXPECT_EQ(answer.text,
              "[{\"id\":\"mission-001\",\"name\":\"Earlier\",\"objective\":\"o\",\"markets\":[],\"objectives\":[],"
              "\"holdoutStart\":null,\"createdAt\":\"2026-01-01T00:00:00.000Z\"},{\"id\":\"mission-002\","
              "\"name\":\"Later\",\"objective\":\"o\",\"markets\":[\"SPY\"],\"objectives\":[\"a\",\"b\"],"
              "\"holdoutStart\":null,\"createdAt\":\"2026-02-01T00:00:00.000Z\"}]");
}

TEST_F(LabLists, StrategiesComeLastChangedFirst) {
    // This one helper call also makes the strategy, so the list has one entry and its detail has
    // one backtest.
    backtest();
    auto answer = call("lab_strategies");
    ASSERT_TRUE(answer.ok()) << answer.message();
    ASSERT_EQ(answer.value.size(), 1u);
    EXPECT_EQ(answer.value[0].size(), 11u);
    auto detail = call("lab_strategy", {{"id", answer.value[0]["id"]}});
    ASSERT_TRUE(detail.ok()) << detail.message();
    EXPECT_EQ(detail.value["backtests"].size(), 1u);
}

// These ids aren't checked for their form, unlike an experiment's: "nope" is looked up and not
// found, not refused as invalid.
TEST_F(LabLists, DetailsAnswerNotFoundForUnknownIds) {
    EXPECT_EQ(call("lab_hypothesis", {{"id", "hyp-1"}}).message(), "Hypothesis hyp-1 was not found");
    EXPECT_EQ(call("lab_strategy", {{"id", "nope"}}).message(), "Strategy nope was not found");
    auto missions = call("lab_missions");
    ASSERT_TRUE(missions.ok()) << missions.message();
    EXPECT_EQ(missions.text, "[]");
}

TEST_F(LabLists, HypothesisDetailHasItsEightKeys) {
    auto h = hypothesis("Breadth leads price");
    auto answer = call("lab_hypothesis", {{"id", h.id}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    // The text is cut at the reviews key because the hypothesis record before it has its own test.
    // Together with that record these seven keys make eight, and the two statements are null, not
    // empty, when there are none.
    EXPECT_EQ(answer.text.substr(answer.text.find(",\"reviews\"")),
              ",\"reviews\":[],\"objections\":[],\"decisions\":[],\"experiments\":[],\"children\":[],"
              "\"authorStatement\":null,\"criticStatement\":null}");

    // Both decisions have the same created_at, so the expected order shows that on a tie the later
    // insert comes first. They belong to the hypothesis through subject_kind and subject_id
    // together.
    for (std::string id : {"DEC-0001", "DEC-0002"})
        lab_.plant("decisions", {{"id", id}, {"agent_id", "cqro"}, {"subject_kind", "hypothesis"}, {"subject_id", h.id},
                                 {"title", "t"}, {"decision", "approve"}, {"rationale", "r"}, {"created_at", "t"}});
    answer = call("lab_hypothesis", {{"id", h.id}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    ASSERT_EQ(answer.value["decisions"].size(), 2u);
    EXPECT_EQ(answer.value["decisions"][0]["id"], "DEC-0002");  // newest first
    EXPECT_EQ(answer.value["decisions"][0].size(), 9u);
}

}  // namespace
}  // namespace orvo::lab::test
