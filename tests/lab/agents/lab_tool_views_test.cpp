/*
 * Plants rows in the lab store and files in its artifact and indicator folders, then checks what
 * the lookup tools return: search hits, record views, result tables and pages of source. A
 * record's own fields come from the store, while its tables or trades come from a results.json in
 * the folder named after its id, so a row without that file is a normal state the views must
 * report. Common rules run through the tests: numeric arguments are rounded and clamped, text
 * arguments trimmed, and long fields cut with an ellipsis.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lab/agents/tools/view/views.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "../lab_tools_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;

// The helpers take ids and times from the test, because order and paging can be asserted exactly
// only when both are fixed.
class LabViewsTest : public LabToolsTest {
protected:
    void kb(std::string const& id, std::string const& kind, std::string const& title, std::string const& body,
            std::string const& at) {
        lab_.plant("kb_entries", {{"id", id}, {"kind", kind}, {"title", title}, {"body", body}, {"created_at", at}});
    }
    // The verdict is fixed at "reject", which search reports as the status of a decision hit.
    void decision(std::string const& id, std::string const& title, std::string const& at) {
        lab_.plant("decisions", {{"id", id}, {"agent_id", "cqro"}, {"subject_kind", "hypothesis"}, {"title", title},
                                 {"decision", "reject"}, {"rationale", "weak"}, {"created_at", at}});
    }
    std::vector<std::string> ids(json const& value) {
        std::vector<std::string> out;
        for (auto const& hit : value["hits"]) out.push_back(hit["id"].get<std::string>());
        return out;
    }
    // Searches without a task. On an error it records the failure and returns null, so value()
    // isn't called on an error answer.
    json search(json args) {
        auto answer = call("sd", "", "lab_kb_search", std::move(args));
        EXPECT_FALSE(answer.error) << answer.text;
        return answer.error ? json() : answer.value();
    }
    void write(std::filesystem::path const& file, std::string const& text) {
        std::filesystem::create_directories(file.parent_path());
        // Binary mode keeps line endings as given on every platform, which the test with \r\n
        // source lines depends on.
        std::ofstream(file, std::ios::binary) << text;
    }
};

// The remainder of i by 4 picks the table, giving 8 hypotheses, 8 knowledge-base entries, 7
// decisions and 7 experiments. Of the entries, i = 1, 9, 17 and 25 are lessons and the other four
// have kind "decision".
TEST_F(LabViewsTest, KbSearchMergesTheFourSourcesNewestFirst) {
    // 30 records spread over the four tables, one minute apart.
    for (int i = 0; i < 30; ++i) {
        auto at = fmt::format("2025-02-01T10:{:02}:00.000Z", i);
        auto id = fmt::format("{:04}", i + 1);
        switch (i % 4) {
        case 0: {
            auto h = hypothesis();
            // The row's own creation time is overwritten, or the hypotheses would fall outside the
            // minute-by-minute order.
            lab_.update("hypotheses", h.id, {{"created_at", at}});
            break;
        }
        case 1: kb("KB-" + id, i % 8 == 1 ? "lesson" : "decision", "entry " + id, "body", at); break;
        case 2: decision("DEC-" + id, "call " + id, at); break;
        default:
            lab_.plant("experiments", {{"id", "EXP-" + id}, {"kind", "event_study"}, {"params", "{}"}, {"status", "done"},
                                       {"created_at", at}});
        }
    }
    auto all = search(json::object());
    // Without a limit 20 hits come back: minutes 10 to 29, a span that still holds records from
    // all four tables.
    ASSERT_EQ(all["count"], 20);
    std::vector<std::string> times;
    std::set<std::string> kinds;
    for (auto const& hit : all["hits"]) {
        times.push_back(hit["createdAt"]);
        kinds.insert(hit["kind"].get<std::string>());
        // The row id serves only to order hits and must not reach the caller.
        EXPECT_FALSE(hit.contains("rid"));
    }
    // Reverse iterators turn the ascending check into newest first. The times share one
    // fixed-width format, so comparing them as strings compares them as times.
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
    EXPECT_EQ(times.front(), "2025-02-01T10:29:00.000Z");
    EXPECT_EQ(kinds.size(), 4u);

    // Naming an entry kind next to "kb" narrows the entries to that kind rather than adding the
    // others. The count check below keeps the loop from passing on an empty result.
    auto lessons = search({{"kinds", {"kb", "lesson"}}});
    for (auto const& hit : lessons["hits"]) EXPECT_EQ(hit["status"], "lesson");
    EXPECT_GT(lessons["count"], 0);
    // "decision" selects two things at once: rows of the decisions table and knowledge-base
    // entries of that kind. A hit's status is the verdict for the former and the entry's kind for
    // the latter.
    auto decisions = search({{"kinds", {"decision"}}, {"limit", 50}});
    std::set<std::string> statuses;
    for (auto const& hit : decisions["hits"]) statuses.insert(hit["kind"].get<std::string>() + ":" + hit["status"].get<std::string>());
    EXPECT_EQ(statuses, (std::set<std::string>{"decision:reject", "kb:decision"}));
    // An unknown kind finds nothing; it is not ignored, which would return everything.
    EXPECT_EQ(search({{"kinds", {"foo"}}})["count"], 0);

    // The limit: clamped to 1…50, fractions rounded, a string ignored.
    for (auto const& [limit, count] : std::vector<std::pair<json, int>>{{0, 1}, {-4, 1}, {1000, 30}, {2.5, 3}, {"10", 20}})
        EXPECT_EQ(search({{"limit", limit}})["count"], count) << limit.dump();
}

// In SQL LIKE, % and _ are wildcards. Taken that way, "50%" would also find "gap 500 fill" and
// "a_b" would also find "axb rule", so the second entry is there to catch a lost escape. Words
// match in either case, all of them must occur, and title and body count together: KB-0003 has
// four words in each.
TEST_F(LabViewsTest, KbSearchWordsAreLiteralAndOnlyTheFirstEightCount) {
    kb("KB-0001", "note", "gap 50% fill", "a_b rule", "2025-02-01T10:00:00.000Z");
    kb("KB-0002", "note", "gap 500 fill", "axb rule", "2025-02-01T10:01:00.000Z");
    kb("KB-0003", "note", "one two three four", "five six seven eight", "2025-02-01T10:02:00.000Z");
    EXPECT_EQ(ids(search({{"query", "50%"}})), std::vector<std::string>{"KB-0001"});
    EXPECT_EQ(ids(search({{"query", " a_b "}})), std::vector<std::string>{"KB-0001"});
    EXPECT_EQ(ids(search({{"query", "GAP fill"}})), (std::vector<std::string>{"KB-0002", "KB-0001"}));
    // The ninth word is not in the entry, yet the entry is found.
    EXPECT_EQ(ids(search({{"query", "one two three four five six seven eight nine"}})),
              std::vector<std::string>{"KB-0003"});
    // Here "nine" is the eighth word, so it still counts and rules the entry out.
    EXPECT_EQ(search({{"query", "one two three four five six seven nine"}})["count"], 0);

    auto long_query = call("sd", "", "lab_kb_search", {{"query", std::string(201, 'x')}});
    EXPECT_TRUE(long_query.error);
    EXPECT_EQ(long_query.text, "“query” is too long (at most 200 characters).");
    // A single kind has a length limit as well: 21 characters are refused.
    EXPECT_TRUE(call("sd", "", "lab_kb_search", {{"kinds", json::array({std::string(21, 'k')})}}).error);
    // "KB" is accepted in upper case, and "Decisions" beside it doesn't narrow the entries to one
    // kind: both gap notes are found.
    EXPECT_EQ(search({{"kinds", {"Decisions", "KB"}}, {"query", "gap"}})["count"], 2);
}

// With equal times the higher row id wins, even across tables. Only KB-0002 has row id 2; the
// other three tie on time and row id, so only the first place is asserted.
TEST_F(LabViewsTest, KbSearchOrdersEqualTimesByRowIdAcrossTablesAndFiltersStatus) {
    auto at = "2025-02-01T10:00:00.000Z";
    decision("DEC-0001", "first", at);  // rowid 1
    kb("KB-0001", "note", "second", "x", at);  // rowid 1
    kb("KB-0002", "note", "third", "x", at);   // rowid 2
    auto h = hypothesis();
    lab_.update_all("hypotheses", {{"created_at", at}, {"status", "rejected"}});
    auto rows = search(json::object());
    ASSERT_EQ(rows["count"], 4);
    EXPECT_EQ(rows["hits"][0]["id"], "KB-0002");
    auto rejected = search({{"status", " rejected "}});
    EXPECT_EQ(rejected["count"], 4);  // knowledge-base entries and decisions have no status filter
    // The same filter does apply to hypotheses: the only one is rejected, so asking for proposed
    // finds none.
    EXPECT_EQ(search({{"status", "proposed"}, {"kinds", {"hypothesis"}}})["count"], 0);
}

TEST_F(LabViewsTest, SnippetsCollapseWhiteSpaceAndClipAt200) {
    EXPECT_EQ(tools::view::snippet_of("  a \n\t b  "), "a b");
    auto exact = std::string(200, 'e');
    EXPECT_EQ(tools::view::snippet_of(exact), exact);
    // The limit of 200 includes the ellipsis: 201 characters become 199 plus the mark. The
    // two-byte é counts as one character. Other clipped fields, such as params below, keep their
    // full limit and add the mark after it.
    EXPECT_EQ(tools::view::snippet_of(exact + "é"), std::string(199, 'e') + "…");
}

TEST_F(LabViewsTest, ExperimentViewReadsTablesAndPages) {
    experiment("EXP-0001", "sd");
    // Stored warnings are shown as they are, duplicates included, while the 5000-character code is
    // cut to 4000 plus an ellipsis. No results.json exists yet, so the view has an empty tables
    // object and says so in its note.
    lab_.update("experiments", "EXP-0001", {{"warnings", "[\"thin\",\"thin\"]"},
                                            {"params", "{\"code\":\"" + std::string(5000, 'c') + "\"}"}});
    auto bare = call("sd", "", "lab_experiment_get", {{"id", "EXP-0001"}});
    ASSERT_FALSE(bare.error) << bare.text;
    auto overview = bare.value();
    EXPECT_EQ(overview["tables"], json::object());
    EXPECT_EQ(overview["note"], "No result tables were stored for this experiment.");
    EXPECT_EQ(overview["warnings"], json({"thin", "thin"}));
    EXPECT_FALSE(overview["experiment"].contains("purpose"));
    EXPECT_EQ(overview["experiment"]["params"]["code"], std::string(4000, 'c') + "…");
    auto none = call("sd", "", "lab_experiment_get", {{"id", "EXP-0001"}, {"table", "trades"}});
    EXPECT_TRUE(none.error);
    EXPECT_EQ(none.text, "EXP-0001 has no table \"trades\"; its tables: none.");

    json rows = json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back({{"b", i}, {"A", 1}, {"a", 2}});
    // A row that isn't an object adds no column and doesn't make the table unreadable.
    rows.insert(rows.begin(), 7);
    // "skip" is not a list, so it is no table at all, while the empty list remains one without
    // columns. From the file's warnings only "late" is added: "thin" is already there and 3 is not
    // a string.
    json file{{"tables", {{"trades", rows}, {"skip", "x"}, {"empty", json::array()}}}, {"warnings", {"thin", "late", 3}}};
    write(lab_.state().paths.artifacts / "EXP-0001" / "results.json", file.dump());
    overview = call("sd", "", "lab_experiment_get", {{"id", "EXP-0001"}}).value();
    // The 1001 rows are capped at 200. Columns are sorted by byte, so "A" comes before "a", and
    // the overview previews five rows.
    EXPECT_EQ(overview["tables"]["trades"]["rows"], 200);
    EXPECT_EQ(overview["tables"]["trades"]["columns"], json({"A", "a", "b"}));
    EXPECT_EQ(overview["tables"]["trades"]["first"].size(), 5u);
    EXPECT_EQ(overview["tables"]["empty"]["columns"], json::array());
    EXPECT_FALSE(overview["tables"].contains("skip"));
    EXPECT_EQ(overview["warnings"], json({"thin", "thin", "late"}));
    EXPECT_EQ(overview["note"], "Read a whole table with the `table` argument.");

    // maxRows is held between 1 and 200 and rounded, so 2.5 gives 3. A numeric string is ignored
    // in favour of the default, 50.
    for (auto const& [max, shown] : std::vector<std::pair<json, int>>{{500, 200}, {0, 1}, {-3, 1}, {2.5, 3}, {"10", 50}}) {
        auto page = call("sd", "", "lab_experiment_get", {{"id", "EXP-0001"}, {"table", " trades "}, {"maxRows", max}});
        ASSERT_FALSE(page.error) << page.text;
        EXPECT_EQ(page.value()["shown"], shown) << max.dump();
        EXPECT_EQ(page.value()["data"].size(), static_cast<std::size_t>(shown));
        EXPECT_EQ(page.value()["table"], "trades");
    }

    // An unreadable file is an error, unlike an absent one, which gave a normal overview above.
    write(lab_.state().paths.artifacts / "EXP-0001" / "results.json", "{oops");
    auto broken = call("sd", "", "lab_experiment_get", {{"id", "EXP-0001"}});
    EXPECT_TRUE(broken.error);
    EXPECT_NE(broken.text.find("results.json is not valid JSON: "), std::string::npos) << broken.text;
    auto missing = call("sd", "", "lab_experiment_get", {{"id", "EXP-0009"}});
    EXPECT_EQ(missing.text, "Experiment EXP-0009 was not found");
}

TEST_F(LabViewsTest, IndicatorSourceComesInPagesThatRejoin) {
    // With no source file present the tool answers normally and reports it through the status.
    auto none = call("sd", "", "lab_indicator_source", json::object());
    ASSERT_FALSE(none.error) << none.text;
    EXPECT_EQ(none.value()["status"], "not_provided");

    auto file = lab_.state().paths.indicators / "zuv_v3.pine";
    std::string source;
    for (int i = 1; i <= 3000; ++i) source += fmt::format("{:<60}\r\n", fmt::format("line {}", i));
    write(file, source);
    std::string rejoined;
    json from = 1;
    int pages = 0;
    // nextLine is fed back as the next fromLine until it is null. The cap of 50 ends the loop if
    // paging stops advancing; about 13 pages are expected for 3000 lines.
    while (!from.is_null() && pages < 50) {
        auto page = call("sd", "", "lab_indicator_source", {{"fromLine", from}});
        ASSERT_FALSE(page.error) << page.text;
        auto value = page.value();
        EXPECT_EQ(value["totalLines"], 3000);
        auto text = value["source"].get<std::string>();
        EXPECT_LE(text.size(), tools::indicator_page_bytes);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        // A numbered line takes 5 + 2 + 60 + 1 = 68 bytes, so 240 lines come to 16320. The
        // tolerance leaves room for small changes in where a page ends.
        auto lines = value["toLine"].get<int>() - value["fromLine"].get<int>() + 1;
        if (!value["nextLine"].is_null()) {
            EXPECT_NEAR(lines, 240, 5);
        }
        rejoined += text;
        from = value["nextLine"];
        ++pages;
    }
    // Joining the pages must give each line once, numbered to width 5, with \r\n turned into \n
    // and the padding spaces kept.
    std::string expected;
    for (int i = 1; i <= 3000; ++i) expected += fmt::format("{:>5}| {:<60}\n", i, fmt::format("line {}", i));
    EXPECT_EQ(rejoined, expected);

    auto few = call("sd", "", "lab_indicator_source", {{"fromLine", 2.5}, {"maxLines", 0}}).value();
    EXPECT_EQ(few["source"], "    3| " + fmt::format("{:<60}", "line 3") + "\n");
    EXPECT_EQ(few["nextLine"], 4);
    // Starting past the end is no error. The range is empty, so toLine is one less than fromLine:
    // 5000 gives 4999.
    auto past = call("sd", "", "lab_indicator_source", {{"fromLine", 5000}}).value();
    EXPECT_EQ(past["toLine"], 4999);
    EXPECT_EQ(past["source"], "");
    EXPECT_TRUE(past["nextLine"].is_null());

    write(file, "short\n" + std::string(17000, 'x') + "\nend");
    auto second = call("sd", "", "lab_indicator_source", {{"fromLine", 2}}).value();
    EXPECT_EQ(second["toLine"], 2);
    EXPECT_EQ(second["nextLine"], 3);
}


// Adds one backtest marked done with has_results set, but writes no result file. Tests call
// results() when they need one, so both states can be checked on the same record.
class LabBacktestViewTest : public LabViewsTest {
protected:
    void SetUp() override {
        LabViewsTest::SetUp();
        auto version = strategy_version({{"name", "Breakout"}});
        auto store = lab_.store();
        auto made = store::insert_backtest(*store, {.strategy_version_id = version, .session_id = "SES-0001",
                                                    .task_id = "TSK-000001", .objective = "o"});
        ASSERT_TRUE(made) << made.error();
        id_ = made->id;
        store::BacktestPatch patch;
        patch.status = store::BacktestStatus::Done;
        patch.has_results = true;
        patch.report = std::string(7000, 'r');
        ASSERT_TRUE(store::update_backtest(*store, id_, patch));
    }
    // The worker's fixture document as this backtest's results, with `trades` copies of its first trade.
    void results(std::size_t trades) {
        std::ifstream in(ORVO_WORKER_RESULTS);
        auto doc = json::parse(in);
        // The document takes on this backtest's id, and the copied trades get ids by position so
        // that a page's offset can be read from its first item.
        doc["id"] = id_;
        auto first = doc["trades"][0];
        doc["trades"] = json::array();
        for (std::size_t i = 0; i < trades; ++i) {
            first["id"] = fmt::format("T-{}", i);
            doc["trades"].push_back(first);
        }
        write(lab_.state().paths.artifacts / id_ / "results.json", doc.dump());
    }
    // Returns the new audit's id. Whether it has been submitted matters, because that decides what
    // its auditor may see.
    std::string audit(std::string const& agent, store::AuditKind kind, bool submitted) {
        auto store = lab_.store();
        auto made = store::insert_audit(*store, {.backtest_id = id_, .auditor_agent = agent, .kind = kind});
        EXPECT_TRUE(made) << made.error().fmt();
        if (submitted) {
            EXPECT_TRUE(store::submit_audit(*store, made->id, store::AuditVerdict::Pass, {}, "fine"));
        }
        return made->id;
    }
    std::string id_;
};

TEST_F(LabBacktestViewTest, SummaryAndPagesOfTheResultFile) {
    auto bare = call("cqro", "", "lab_backtest_get", {{"id", id_}});
    ASSERT_FALSE(bare.error) << bare.text;
    // Despite the done status there is no file, so the summary carries the reason inside results,
    // and a request for a section returns that same text as its whole answer.
    auto unavailable = bare.value()["results"]["unavailable"].get<std::string>();
    EXPECT_EQ(unavailable, fmt::format("Backtest {} has no results yet (status: done, verdict: pending).", id_));
    EXPECT_EQ(bare.value()["report"], std::string(6000, 'r') + "…");
    EXPECT_EQ(call("cqro", "", "lab_backtest_get", {{"id", id_}, {"section", "trades"}}).text, unavailable);

    results(120);
    auto summary = call("cqro", "", "lab_kb_get", {{"id", id_}});
    ASSERT_FALSE(summary.error) << summary.text;
    auto value = summary.value()["results"];
    // tradeStats is computed from the 120 trades in the list, while segments is taken from the
    // file and keeps the fixture's 10. Long lists are left out of the summary and read through
    // sections.
    EXPECT_EQ(value["tradeStats"]["count"], 120);
    EXPECT_FALSE(value.contains("trades"));
    EXPECT_FALSE(value.contains("distribution"));
    EXPECT_TRUE(value["walkForward"].is_null());
    EXPECT_EQ(value["segments"]["full"]["trades"], 10);
    EXPECT_EQ(value["gross"]["full"].size(), 4u);

    auto page = [&](json args) {
        args["id"] = id_;
        auto answer = call("cqro", "", "lab_backtest_get", args);
        EXPECT_FALSE(answer.error) << answer.text;
        return answer.error ? json() : answer.value()["page"];
    };
    // Offset 100 of 120 trades leaves 20, fewer than the limit, so there is no next offset.
    auto tail = page({{"section", " trades "}, {"offset", 100}, {"limit", 50}});
    EXPECT_EQ(tail["shown"], 20);
    EXPECT_TRUE(tail["nextOffset"].is_null());
    EXPECT_EQ(tail["items"][0]["id"], "T-100");
    EXPECT_TRUE(tail["items"][0].contains("zoneId"));
    EXPECT_EQ(page({{"section", "trades"}, {"limit", 0}})["shown"], 1);
    EXPECT_EQ(page({{"section", "trades"}, {"offset", -5}, {"limit", 500}})["nextOffset"], nullptr);
    EXPECT_EQ(page({{"section", "trades"}, {"offset", -5}, {"limit", 500}})["offset"], 0);
    // An offset beyond the end gives an empty page, not an error.
    EXPECT_EQ(page({{"section", "trades"}, {"offset", 300}})["shown"], 0);
    EXPECT_EQ(page({{"section", "monthly"}})["total"], 20);
    // Spaces around a section name are trimmed, but its case must match.
    auto wrong = call("cqro", "", "lab_backtest_get", {{"id", id_}, {"section", "Trades"}});
    EXPECT_TRUE(wrong.error);
    EXPECT_EQ(wrong.text, "Unknown section \"Trades\" (summary, trades, monthly, yearly, equity).");
}

// Three audits exist, and audit-stats hasn't submitted its own. Until it does, it sees just that
// one and a count of 2 others, which includes the one already submitted.
TEST_F(LabBacktestViewTest, AuditorsSeeNoOtherAuditBeforeSubmittingTheirOwn) {
    audit("audit-data", store::AuditKind::DataIntegrity, true);
    audit("audit-exec", store::AuditKind::Execution, false);
    auto own = audit("audit-stats", store::AuditKind::Statistical, false);
    auto audits = [&](std::string const& agent) {
        return call(agent, "", "lab_backtest_get", {{"id", id_}}).value()["audits"];
    };
    auto before = audits("audit-stats");
    ASSERT_EQ(before["audits"].size(), 1u);
    EXPECT_EQ(before["audits"][0]["id"], own);
    EXPECT_EQ(before["note"], "2 other audit(s) of this backtest stay hidden until you submit yours (auditor independence).");
    ASSERT_TRUE(store::submit_audit(*lab_.store(), own, store::AuditVerdict::Pass, {}, "ok"));
    auto after = audits("audit-stats");
    ASSERT_EQ(after["audits"].size(), 3u);
    EXPECT_FALSE(after.contains("note"));
    // The id is copied from the answer, so this comparison is about the exact set of keys: an
    // audit in progress shows no verdict or findings, even to an auditor who has submitted.
    EXPECT_EQ(after["audits"][1], json({{"auditorAgent", "audit-exec"}, {"id", after["audits"][1]["id"]},
                                        {"kind", "execution"}, {"status", "in progress"}}));
    // cqro holds no audit of this backtest, so nothing is hidden from it.
    EXPECT_EQ(audits("cqro")["audits"].size(), 3u);
}

TEST(BacktestResultsSummary, TradeStatsSumFromNegativeZeroAndOverflowToNull) {
    results::BacktestResults doc;
    auto stats = tools::view::backtest_results_summary(doc)["tradeStats"];
    // The dump is compared because -0.0 == 0.0 as numbers, and a numeric check would miss the sign
    // of the empty sum. Largest win and loss have no value without trades, hence null.
    EXPECT_EQ(stats.dump(), R"({"ambiguous":0,"bySegment":{},"count":0,"exitReasons":{},"largestLoss":null,)"
                            R"("largestWin":null,"netPnlTop3Trades":-0.0,"netPnlTotal":-0.0})");
    for (double pnl : {5.0, -2.0, 1.0}) {
        results::TradeRow t;
        t.net_pnl = pnl;
        t.segment = pnl > 0 ? results::Segment::InSample : results::Segment::Holdout;
        doc.trades.push_back(t);
    }
    stats = tools::view::backtest_results_summary(doc)["tradeStats"];
    EXPECT_EQ(stats["netPnlTotal"], 4.0);
    // With only three trades the top three are all of them: 5 + 1 - 2 = 4, the same as the total.
    EXPECT_EQ(stats["netPnlTop3Trades"], 4.0);
    EXPECT_EQ(stats["largestWin"], 5.0);
    EXPECT_EQ(stats["largestLoss"], -2.0);
    EXPECT_EQ(stats["bySegment"], json({{"holdout", 1}, {"in_sample", 2}}));
    doc.trades.assign(2, results::TradeRow{});
    // Twice 1e308 exceeds the largest double, about 1.8e308, so both sums become infinite and are
    // given as null. The extremes stay finite; largestLoss is simply the smallest result, here a
    // positive one.
    for (auto& t : doc.trades) t.net_pnl = 1e308;
    stats = tools::view::backtest_results_summary(doc)["tradeStats"];
    EXPECT_TRUE(stats["netPnlTotal"].is_null());
    EXPECT_TRUE(stats["netPnlTop3Trades"].is_null());
    EXPECT_EQ(stats["largestWin"], 1e308);
    EXPECT_EQ(stats["largestLoss"], 1e308);
}

TEST_F(LabViewsTest, KbGetRoutesByPrefixAndFallsBackToMissions) {
    auto h = hypothesis();
    experiment("EXP-0001", "sd");
    // The evidence names EXP-0001 twice and an experiment that doesn't exist. The view lists the
    // first once and leaves out the second.
    lab_.update("hypotheses", h.id,
                {{"evidence", R"([{"experimentId":"EXP-0001","claim":"c"},{"experimentId":"EXP-0001","claim":"again"},)"
                              R"({"experimentId":"EXP-0404","claim":"gone"}])"}});
    kb("KB-0001", "note", h.id + " · revision 1", "first", "2025-02-01T10:00:00.000Z");
    kb("KB-0002", "note", h.id + " · revision 2", std::string(3001, 'b'), "2025-02-01T10:01:00.000Z");
    // Mentioning the hypothesis in the body doesn't make an entry a revision note; the two above
    // carry its id and a revision number in their titles. Notes are listed oldest first.
    kb("KB-0003", "note", "about it", "mentions " + h.id, "2025-02-01T10:02:00.000Z");

    auto got = call("sd", "", "lab_kb_get", {{"id", " " + h.id + " "}});
    ASSERT_FALSE(got.error) << got.text;
    auto view = got.value();
    EXPECT_EQ(view["hypothesis"]["id"], h.id);
    ASSERT_EQ(view["experiments"].size(), 1u);
    EXPECT_EQ(view["experiments"][0]["id"], "EXP-0001");
    EXPECT_FALSE(view["experiments"][0].contains("purpose"));
    ASSERT_EQ(view["revisionNotes"].size(), 2u);
    EXPECT_EQ(view["revisionNotes"][0]["id"], "KB-0001");
    EXPECT_EQ(view["revisionNotes"][1]["body"], std::string(3000, 'b') + "…");

    auto kb_entry = call("sd", "", "lab_kb_get", {{"id", "KB-0003"}}).value();
    EXPECT_TRUE(kb_entry["refs"].is_null());
    EXPECT_EQ(call("sd", "", "lab_kb_get", {{"id", "KB-0999"}}).text, "Knowledge-base entry KB-0999 was not found");
    // Prefixes are case-sensitive, so "hyp-0007" is not taken for a lab id. RUN-000001 has the
    // shape of one but a prefix this tool doesn't serve, which gives a different message.
    EXPECT_EQ(call("sd", "", "lab_kb_get", {{"id", "hyp-0007"}}).text,
              "\"hyp-0007\" is neither a lab id (HYP-0007, EXP-0012, …) nor a mission id.");
    EXPECT_EQ(call("sd", "", "lab_kb_get", {{"id", "RUN-000001"}}).text,
              "\"RUN-000001\" is not a record id lab_kb_get knows (HYP, KB, DEC, EXP, STR, STV, BT, AUD, REV, OBJ, TSK, "
              "SES, SYN or a mission id).");
    EXPECT_EQ(call("sd", "", "lab_kb_get", {{"id", "  "}}).text, "Missing required argument “id”.");
    EXPECT_EQ(call("sd", "", "lab_kb_get", {{"id", "EXP-0001"}}).value()["experiment"]["id"], "EXP-0001");

    // A second mission like the fixture's, with a long brief.
    lab_.plant("missions", {{"id", "mission-001"}, {"name", "Edge"}, {"objective", "obj"}, {"markets", "[\"SPY\"]"},
                            {"objectives", "[]"}, {"holdout_start", "2024-05-01"},
                            {"definition", "{\"initialBrief\":\"" + std::string(8001, 'm') + "\"}"},
                            {"created_at", "2025-01-01T00:00:00.000Z"}, {"updated_at", "2025-01-01T00:00:00.000Z"}});
    // An id without a lab prefix is looked up as a mission. Its brief is cut to 8000 characters
    // plus an ellipsis.
    auto mission = call("sd", "", "lab_kb_get", {{"id", "mission-001"}});
    ASSERT_FALSE(mission.error) << mission.text;
    EXPECT_EQ(mission.value()["mission"]["holdoutStart"], "2024-05-01");
    EXPECT_EQ(mission.value()["initialBrief"], std::string(8000, 'm') + "…");

    auto version = strategy_version({{"name", "Breakout"}});
    // strategy_version() returns the version's id, so the parent strategy's id is read from the
    // stored row.
    auto strategy = read::text(*lab_.store(), "strategy_versions", "strategy_id", {{"id", version}}).value_or("");
    auto sview = call("sd", "", "lab_kb_get", {{"id", strategy}}).value();
    // The spec is returned as a JSON object, not as the text held in the column.
    EXPECT_EQ(sview["versions"][0]["spec"], json({{"name", "Breakout"}}));
    auto vview = call("sd", "", "lab_kb_get", {{"id", version}}).value();
    EXPECT_EQ(vview["strategy"]["id"], strategy);
    EXPECT_EQ(vview["backtests"], json::array());
}

}  // namespace
}  // namespace orvo::lab::test
