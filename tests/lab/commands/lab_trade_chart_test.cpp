// The trade chart command with the stand-in research worker: the ids it refuses before asking, the request it
// sends, the reply checked against the chart contract (each mismatch named) and written afresh in field order,
// and a worker time-out passed through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../backtest_lab_fixture.h"
#include "lab/commands/trade_chart.h"
#include "lab/research/runtime/status.h"
#include "lab/research/worker/pool.h"
#include "../runtime_fixture.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Each contract refusal is this text followed by the reader's own detail, so the cases below give
// the detail alone.
constexpr char const* contract = "The research runtime returned a trade chart that doesn't match the contract: ";

// The numbers test the rewriting: stop is the integer 465 and must come out as 465.0, holdingBars
// is 12.0 and must come out as 12, and the field named extra must vanish.
json good_trade() {
    return json::parse(R"({"id":"T-17","symbol":"SPY","direction":"long","zoneId":"Z-T-17","score":1.5,
        "signalDate":"2024-01-02","entryDate":"2024-01-03","entryPrice":470.5,"stop":465,"target":481.5,
        "exitDate":"2024-01-10","exitPrice":481.5,"exitReason":"target","shares":18.18,"grossPnl":200,"costs":1.25,
        "dividends":0,"netPnl":198.75,"r":1.9875,"holdingBars":12.0,"mfeR":2.1,"maeR":-0.4,"ambiguous":false,
        "segment":"in_sample","reason":"close > high_20","extra":"dropped"})");
}

// A reply that passes, with unknown fields in the chart and in its bar and without the zone's
// score. Plain json sorts keys by name, so the worker's reply is not in the order the command must
// write.
json good_chart() {
    return {{"markers", json::array({{{"date", "2024-01-03"}, {"price", 470.5}, {"kind", "entry"}, {"label", "entry"}}})},
            {"trade", good_trade()},
            {"zone", {{"proximal", 470.5}, {"distal", 465}, {"originDate", "2024-01-02"}, {"knownDate", "2024-01-02"},
                      {"direction", "demand"}}},
            {"bars", json::array({{{"volume", 1e6}, {"date", "2024-01-03"}, {"open", 470}, {"high", 472.25},
                                   {"low", 469}, {"close", 471}, {"x", 1}}})},
            {"symbol", "SPY"},
            {"unknown", true}};
}

class TradeChart : public BacktestLab {
protected:
    void SetUp() override {
        worker::install_worker_state(t_.app(), StandInLab::quick_timings(), steady_);
        runtime::set_ready_runtime(t_.app(), runtime::ReadyRuntime{ORVO_PYTHON3, ORVO_STAND_IN_SRC});
        write(id_, "{}");  // the command only checks that the file is there
    }
    // The worker pools are closed while the app that owns them still exists.
    void TearDown() override { worker::close_pools(t_.app()); }

    // Replaces the whole plan file, so the latest reply counts. A plan holds a result or an error,
    // and may name a gate that holds the answer back. The unnamed stream is closed before the
    // method returns.
    void reply(json plan) {
        std::ofstream(dir_ / "stand-in.json") << json{{"methods", {{"backtest.trade_chart", std::move(plan)}}}}.dump();
    }
    orvo::test::Answer chart(std::string const& backtest, std::string const& trade) {
        return t_.call("lab_trade_chart", {{"backtestId", backtest}, {"tradeId", trade}}, "main", 60s);
    }

    std::shared_ptr<orvo::test::ManualClock> steady_ = std::make_shared<orvo::test::ManualClock>();
};

TEST(TradeChartIds, TheTradeIdIsTrimmedAndRefusedWhenEmptyLongOrWithAControlCharacter) {
    std::string euro = "\u20ac";
    // 43 characters of three bytes each make 129 bytes, one over the limit, while 128 plain
    // letters pass: the length is counted in bytes.
    std::string three_byte_43;
    for (int i = 0; i < 43; ++i) three_byte_43 += euro;
    // An empty kept means the id is refused. Wide Unicode spaces are trimmed like ordinary ones,
    // but a control character inside, U+0085 included, or a byte that isn't UTF-8 is refused. The
    // literal after \x7f is split because a hex escape would otherwise take in the digits 1 and 7.
    struct Case {
        std::string given;
        std::optional<std::string> kept;
    } const cases[] = {
        {"  T-17\t", "T-17"},          {"\u3000T-17\u2003", "T-17"}, {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), {}},   {three_byte_43, {}},          {"   ", {}},
        {"", {}},                      {"T\t17", {}},                {"T\n17", {}},
        {"T\x7f" "17", {}},            {"T\u0085" "17", {}},         {"T\xff" "17", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.given);
        auto got = commands::check_trade_id(c.given);
        if (c.kept) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.kept);
        } else {
            // ASSERT, because error() may be read from a refusal only.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().code(), "invalid_input");
            EXPECT_EQ(got.error().text(), "That trade id is not valid.");
        }
    }
}

TEST(TradeChartIds, ABadBacktestIdWinsAndBothAreCheckedBeforeTheLab) {
    // The lab is not set up here, so an answer other than not_ready shows that a check ran before
    // the lab was needed.
    orvo::test::TestApp t({.run_setup = false});
    auto call = [&](std::string bt, std::string trade) {
        return t.call("lab_trade_chart", {{"backtestId", bt}, {"tradeId", trade}});
    };
    // Both ids are bad and the message names the backtest, so that check comes first.
    auto bad_bt = call("bt-0001", "");
    EXPECT_EQ(bad_bt.code(), "invalid_input");
    EXPECT_EQ(bad_bt.message(), "\"bt-0001\" is not a backtest id (BT-\u2026).");
    auto bad_trade = call("BT-0001", " ");
    EXPECT_EQ(bad_trade.code(), "invalid_input");
    EXPECT_EQ(bad_trade.message(), "That trade id is not valid.");
    // With both ids in order the call gets as far as the lab, which isn't there.
    EXPECT_EQ(call("BT-0001", "T-1").code(), "not_ready");
    EXPECT_EQ(t.call("lab_trade_chart", {{"backtestId", "BT-0001"}}).code(), "error") << "tradeId is required";
}

TEST_F(TradeChart, AMissingBacktestOrResultsFileIsReportedWithoutAskingTheWorker) {
    auto missing = chart("BT-0099", "T-1");
    EXPECT_EQ(missing.code(), "not_found");
    EXPECT_EQ(missing.message(), "Backtest BT-0099 was not found");
    // Removes the file SetUp wrote, so the backtest itself is still known but has no results.
    std::filesystem::remove(file());
    auto none = chart(id_, "T-1");
    EXPECT_EQ(none.code(), "no_results");
    EXPECT_EQ(none.message(), "Backtest " + id_ + " has no results yet.");
    std::filesystem::create_directories(file());  // a folder named results.json is no results file
    EXPECT_EQ(chart(id_, "T-1").code(), "no_results");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "requests" / "backtest.trade_chart.json"));
}

TEST_F(TradeChart, TheRequestIsExactAndTheReplyIsWrittenAfreshInFieldOrder) {
    reply({{"result", good_chart()}});
    auto answer = chart(id_, "  T-17\t");
    ASSERT_TRUE(answer.ok()) << answer.text;
    std::ifstream asked(dir_ / "requests" / "backtest.trade_chart.json");
    // The id is sent trimmed. Parsed json is compared, so the order of the request's keys doesn't
    // matter.
    EXPECT_EQ(json::parse(asked), (json{{"artifactDir", (dir_ / "artifacts" / id_).string()}, {"padBars", 40},
                                        {"tradeId", "T-17"}}));
    // Compared byte for byte: fields in contract order, whole prices with a decimal point,
    // holdingBars as an integer, unknown fields gone and the absent score as null.
    EXPECT_EQ(answer.text,
              R"({"symbol":"SPY","bars":[{"date":"2024-01-03","open":470.0,"high":472.25,"low":469.0,"close":471.0,)"
              R"("volume":1e6}],"zone":{"proximal":470.5,"distal":465.0,"originDate":"2024-01-02",)"
              R"("knownDate":"2024-01-02","direction":"demand","score":null},"trade":{"id":"T-17","symbol":"SPY",)"
              R"("direction":"long","zoneId":"Z-T-17","score":1.5,"signalDate":"2024-01-02","entryDate":"2024-01-03",)"
              R"("entryPrice":470.5,"stop":465.0,"target":481.5,"exitDate":"2024-01-10","exitPrice":481.5,)"
              R"("exitReason":"target","shares":18.18,"grossPnl":200.0,"costs":1.25,"dividends":0.0,"netPnl":198.75,)"
              R"("r":1.9875,"holdingBars":12,"mfeR":2.1,"maeR":-0.4,"ambiguous":false,"segment":"in_sample",)"
              R"("reason":"close > high_20"},"markers":[{"date":"2024-01-03","price":470.5,"kind":"entry",)"
              R"("label":"entry"}]})");

    auto empty = good_chart();
    empty["bars"] = json::array();
    empty["markers"] = json::array();
    empty.erase("zone");
    // An integer literal of this size is kept digit for digit, whereas the same value written as
    // 1e16 is refused in the next test.
    empty["trade"]["holdingBars"] = 10000000000000000;
    reply({{"result", empty}});
    auto bare = chart(id_, "T-17");
    ASSERT_TRUE(bare.ok()) << bare.text;
    EXPECT_EQ(bare.value["bars"], json::array());
    EXPECT_EQ(bare.value["markers"], json::array());
    EXPECT_TRUE(bare.value["zone"].is_null());
    // Looks at the text, since the parsed value wouldn't show how the number was written.
    EXPECT_NE(bare.text.find(R"("holdingBars":10000000000000000,)"), std::string::npos);
}

TEST_F(TradeChart, AReplyOutsideTheContractIsABadResultNamingTheFirstMismatch) {
    // Each change breaks a good chart in one place, and detail is the exact text expected after
    // the contract prefix.
    struct Case {
        char const* what;
        std::function<void(json&)> change;
        std::string detail;
    } const cases[] = {
        {"a bar without volume", [](json& c) { c["bars"][0].erase("volume"); }, "missing field `volume`"},
        {"an unknown marker kind", [](json& c) { c["markers"][0]["kind"] = "entry_signal"; },
         "unknown variant `entry_signal`, expected one of `signal`, `entry`, `exit`, `stop`, `target`, `touch`"},
        {"a capitalised zone direction", [](json& c) { c["zone"]["direction"] = "Supply"; },
         "unknown variant `Supply`, expected `demand` or `supply`"},
        {"holding bars with a fraction", [](json& c) { c["trade"]["holdingBars"] = 12.5; },
         "expected an integer, got 12.5"},
        {"holding bars as text", [](json& c) { c["trade"]["holdingBars"] = "12"; }, "expected an integer, got \"12\""},
        {"holding bars of 1e16", [](json& c) { c["trade"]["holdingBars"] = 1e16; }, "expected an integer, got 1e+16"},
        {"a segment outside the list", [](json& c) { c["trade"]["segment"] = "oos"; },
         "unknown variant `oos`, expected one of `full`, `in_sample`, `validation`, `out_of_sample`, `holdout`, "
         "`walk_forward`, `forward`"},
        {"a trade without reason", [](json& c) { c["trade"].erase("reason"); }, "missing field `reason`"},
        {"a bar given as too short an array", [](json& c) { c["bars"][0] = json::array({"2024-01-03", 1, 2}); },
         "invalid length 3, expected struct ChartBar with 6 elements"},
        {"a price as text", [](json& c) { c["markers"][0]["price"] = "470"; },
         "invalid type: string \"470\", expected f64"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so a mismatch from one case can't hide the next.
        auto value = good_chart();
        c.change(value);
        reply({{"result", value}});
        auto answer = chart(id_, "T-17");
        EXPECT_EQ(answer.code(), "bad_result");
        EXPECT_EQ(answer.message(), contract + c.detail);
    }
    // The array form of a record, every field in its place, is taken.
    auto as_array = good_chart();
    // The values stand for date, open, high, low, close and volume. All six are needed: the
    // three-value array among the cases is refused for its length.
    as_array["bars"][0] = json::array({"2024-01-03", 470, 472.25, 469, 471, 1e6});
    reply({{"result", as_array}});
    EXPECT_TRUE(chart(id_, "T-17").ok());
}

TEST_F(TradeChart, AWorkerErrorOrTimeOutReachesTheUiUnchanged) {
    // Both code and message come from the worker and must arrive without a prefix or other
    // wording.
    reply({{"error", {{"code", "not_found"}, {"message", "Trade T-17 is not among the trades of BT-0001."}}}});
    auto refused = chart(id_, "T-17");
    EXPECT_EQ(refused.code(), "not_found");
    EXPECT_EQ(refused.message(), "Trade T-17 is not among the trades of BT-0001.");

    // Puts a limit of 1.5 seconds into the app's state ahead of the call, so the test reaches the
    // time-out quickly.
    t_.app().state().manage(std::make_shared<commands::TradeChartLimit>(commands::TradeChartLimit{1500ms}));
    // The test doesn't release this gate, so the good result behind it isn't delivered and the
    // limit must end the call.
    reply({{"gate", "never"}, {"result", good_chart()}});
    auto late = chart(id_, "T-17");
    EXPECT_EQ(late.code(), "timeout");
    EXPECT_EQ(late.message(), "The research runtime did not finish `backtest.trade_chart` in time; the compute worker "
                              "was stopped and will be restarted.");
}

}  // namespace
}  // namespace orvo::lab::test
