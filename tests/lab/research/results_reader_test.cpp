/*
 * Checks the reader and writer of backtest results by feeding them small JSON documents and
 * comparing the values or the exact error text. `Doc` starts from a smallest valid document and
 * changes single members as raw text, which lets a case hold repeated keys or broken JSON that a
 * JSON library would not produce. The accepting tests read such a text, look at the fields and
 * often write the result out and read it again. The refusing tests run tables of faults, one
 * comparing messages without their position and another comparing the position too. One test reads
 * a stored worker file instead of a built document.
 */
#include "lab/research/results/reader.h"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::lab::test {
namespace {

using namespace orvo::lab::results;

// The written text read back with its keys in the order written.
nlohmann::ordered_json to_json(BacktestResults const& r) { return nlohmann::ordered_json::parse(backtest_results_text(r)); }

// Holds the 11 keys a metric set needs; others, such as `sharpe`, are left out and read as empty.
// The object has to stay flat, because `metric_with` and `metric_without` take the next comma or
// closing brace as the end of a value.
constexpr char const* metric =
    R"({"netReturn":0.1,"maxDrawdown":-0.2,"trades":2,"exposure":0.5,"turnover":1,"costs":0.01,)"
    R"("longReturn":0.1,"shortReturn":0,"longTrades":2,"shortTrades":0,"days":30})";

// Has 20 of the 25 members of a trade; the rest, among them `zoneId`, `score`, `target` and
// `mfeR`, may be absent. It too has to stay flat, for `trade_with`.
constexpr char const* trade =
    R"({"id":"T1","symbol":"AAA","direction":"long","signalDate":"2001-01-02","entryDate":"2001-01-03",)"
    R"("entryPrice":10,"stop":9,"exitDate":"2001-01-10","exitPrice":11,"exitReason":"target","shares":100,)"
    R"("grossPnl":100,"costs":1,"dividends":0,"netPnl":99,"r":0.99,"holdingBars":5,"ambiguous":false,)"
    R"("segment":"in_sample","reason":"breakout"})";

// The first 24 values of a trade's array form.
constexpr char const* trade_values =
    R"("T1","AAA","short",null,0.5,"a","b",10,9,null,"c",11,"gap_stop",1,1,1,0,0,0.1,3,null,null,true,"holdout")";

// A results document as its members, so a case can replace, drop or repeat one before it is written.
struct Doc {
    // A list of pairs and not a map, so that order is kept and a key can occur twice. The values
    // are JSON text that nothing checks here. These are the 22 required keys; the six optional
    // ones are absent.
    std::vector<std::pair<std::string, std::string>> members = {
        {"id", R"("BT-1")"},
        {"strategyVersionId", R"("SV-1")"},
        {"mode", R"("research")"},
        {"createdAt", R"("2026-01-01T00:00:00Z")"},
        {"period", R"({"start":"2000-01-03","end":"2020-12-31"})"},
        {"dataVersions", "{}"},
        {"codeVersion", R"("0.1.0")"},
        {"costModel", R"({"commission":0.005})"},
        {"segments", std::string(R"({"full":)") + metric + "}"},
        {"gross", "{}"},
        {"equity", "[]"},
        {"monthly", "[]"},
        {"yearly", "[]"},
        {"trades", std::string("[") + trade + "]"},
        {"distribution", R"({"r":[],"pnl":[]})"},
        {"bySymbol", "[]"},
        {"byRegime", "[]"},
        {"scoreVsR", "[]"},
        {"scoreBuckets", "[]"},
        {"benchmark", "[]"},
        {"stats", R"({"nTrials":1})"},
        {"warnings", "[]"},
    };

    // Replaces the first member with this key where it stands, so the order of the document is
    // kept. A key that is not there, such as `monteCarlo` in the default document, is appended at
    // the end.
    Doc& set(std::string const& key, std::string value) {
        for (auto& m : members)
            if (m.first == key) {
                m.second = std::move(value);
                return *this;
            }
        return add(key, std::move(value));
    }
    // Does not look for an existing member: `add("id", ...)` on the default document yields one
    // with two ids, which is how the duplicate cases are made.
    Doc& add(std::string key, std::string value) {
        members.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    // Removes all members with the key and does nothing when there is none.
    Doc& drop(std::string const& key) {
        std::erase_if(members, [&](auto const& m) { return m.first == key; });
        return *this;
    }
    // The working copy that `trade_with` edits. It belongs to this document, so the shared `trade`
    // text stays as it is for other cases.
    std::string trade_text = trade;
    // The trade with a member replaced (or dropped when `value` is empty), changes adding up.
    Doc& trade_with(std::string const& key, std::string const& value) {
        std::string& t = trade_text;
        // The quotes and the colon are part of the search, so looking for `r` finds `"r":` and not
        // `"reason":`.
        auto at = t.find("\"" + key + "\":");
        if (at == std::string::npos) {
            // A new member goes in just before the closing brace. The value is pasted as it is, so
            // the text `"x","id":"T1"` given for `extra` also brings in a second `id`.
            t.insert(t.size() - 1, ",\"" + key + "\":" + value);
        } else {
            // The 3 stands for two quotes and a colon: for `r` the value begins 4 characters after
            // `at`. It is taken to end at the next comma or closing brace, so a value that itself
            // contains one of these cannot be replaced again by a later call.
            auto end = t.find_first_of(",}", at + key.size() + 3);
            // A member in the middle goes together with the comma after it: dropping `symbol`
            // leaves `"id":"T1","direction":"long"`.
            if (value.empty() && t[end] == ',') t.erase(at, end - at + 1);
            else if (value.empty()) t.erase(at - 1, end - at + 1);
            else t = t.substr(0, at + key.size() + 3) + value + t.substr(end);
        }
        // The list is rebuilt from the edited trade alone, which discards any trades set before.
        return set("trades", "[" + t + "]");
    }
    // Joins the members without escaping or checking them. The first gets no comma, so even an
    // empty list of members gives `{}`.
    std::string text() const {
        std::string out = "{";
        for (std::size_t i = 0; i < members.size(); ++i)
            out += (i ? ",\"" : "\"") + members[i].first + "\":" + members[i].second;
        return out + "}";
    }
};

// The key has to be present in `metric`, as a failed search is not handled. `metric_with("days",
// "1")` turns the closing `"days":30}` into `"days":1}`.
std::string metric_with(std::string const& key, std::string const& value) {
    std::string m = metric;
    auto at = m.find("\"" + key + "\":") + key.size() + 3;
    auto end = m.find_first_of(",}", at);
    return m.substr(0, at) + value + m.substr(end);
}

std::string metric_without(std::string const& key) {
    std::string m = metric;
    auto at = m.find("\"" + key + "\":");
    auto end = m.find_first_of(",}", at);
    // Takes the comma after the member along when there is one. For `trades` that leaves
    // `"maxDrawdown":-0.2,"exposure":0.5`.
    m.erase(at, end - at + (m[end] == ',' ? 1 : 0));
    // Dropping the last member, `days`, leaves `"shortTrades":0,}`; this removes the comma before
    // the brace.
    if (m[m.size() - 2] == ',') m.erase(m.size() - 2, 1);
    return m;
}

// The message without its " at line L column C".
std::string message_of(AppError const& error) {
    auto const& text = error.text();
    // Searches from the end, because a message may quote input that contains the same words, while
    // the position comes last.
    auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

TEST(ResultsReader, ReadsTheRequiredKeysAndWritesTheObjectFormBack) {
    auto read = read_backtest_results(Doc().text());
    ASSERT_TRUE(read) << read.error().text();
    auto const& r = *read;
    EXPECT_EQ(r.id, "BT-1");
    EXPECT_EQ(r.mode, BacktestMode::Research);
    // An optional key that is absent reads as an empty value, not as an error or a default record.
    EXPECT_FALSE(r.low_power_warning || r.walk_forward || r.sensitivity || r.ablation || r.monte_carlo || r.control);
    ASSERT_EQ(r.trades.size(), 1u);
    EXPECT_EQ(r.trades[0].exit_reason, ExitReason::Target);
    EXPECT_EQ(r.trades[0].segment, Segment::InSample);
    EXPECT_FALSE(r.trades[0].zone_id || r.trades[0].score || r.trades[0].target || r.trades[0].mfe_r);
    EXPECT_EQ(r.segments.at(Segment::Full).days, 30);
    EXPECT_FALSE(r.segments.at(Segment::Full).sharpe);

    // The six optional keys given as null read the same.
    Doc nulls;
    for (auto key : {"lowPowerWarning", "walkForward", "sensitivity", "ablation", "monteCarlo", "control"})
        nulls.add(key, "null");
    auto again = read_backtest_results(nulls.text());
    ASSERT_TRUE(again) << again.error().text();
    // Compares the whole records, so null and absent have to be indistinguishable after reading.
    EXPECT_EQ(*again, r);

    auto written = to_json(r);
    std::vector<std::string> keys;
    for (auto const& [key, value] : written.items()) keys.push_back(key);
    // The writer puts out all 28 keys in this order, wherever they stood in the input. `to_json`
    // parses into an ordered object for this check; the library's ordinary one would sort the
    // keys.
    std::vector<std::string> declared = {"id", "strategyVersionId", "mode", "createdAt", "period", "dataVersions",
                                         "codeVersion", "costModel", "lowPowerWarning", "segments", "gross",
                                         "equity", "monthly", "yearly", "trades", "distribution", "bySymbol",
                                         "byRegime", "scoreVsR", "scoreBuckets", "walkForward", "sensitivity",
                                         "ablation", "monteCarlo", "control", "benchmark", "stats", "warnings"};
    EXPECT_EQ(keys, declared);
    // Empty optional values are written as null and not left out.
    EXPECT_TRUE(written["walkForward"].is_null());
    EXPECT_TRUE(written["trades"][0]["zoneId"].is_null());
    EXPECT_EQ(written["trades"][0]["direction"], "long");
    auto round = read_backtest_results(written.dump());
    ASSERT_TRUE(round) << round.error().text();
    EXPECT_EQ(*round, r);
}

TEST(ResultsReader, AcceptsEveryFormTheContractAllows) {
    // Keys in reverse order with unknown keys holding any JSON.
    Doc reversed;
    // The reader may not rely on the order of keys, and a key it does not know is passed over
    // whatever it holds.
    std::reverse(reversed.members.begin(), reversed.members.end());
    reversed.add("extra", R"({"a":[{"b":[1,2,{"c":null}]}]})");
    auto a = read_backtest_results(reversed.text());
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(*a, *read_backtest_results(Doc().text()));

    // Packs many permitted forms into one document: a variant as an object with a null value,
    // whole numbers written as floats, records given as arrays, and repeated keys inside maps.
    // Repeating a key is an error in a record but allowed in a map.
    auto r = read_backtest_results(
        Doc()
            .set("mode", R"({"validation":null})")
            .set("stats", R"({"nTrials":40.0,"expectancyCi95":[-0.1,0.3]})")
            .set("segments", std::string(R"({"holdout":)") + metric + R"(,"full":)" + metric_with("days", "1") +
                                 R"(,"full":)" + metric + "}")
            .set("dataVersions", R"({"b":"1","a":"2","b":"3"})")
            .set("costModel", R"({"z":{"y":[1,"x",null]},"a":true})")
            .set("monteCarlo", R"([500,[0.1,0.2,0.3],{"p5":1,"p50":2,"p95":3},0.25])")
            .set("control", R"({"n":10})")
            .set("walkForward", R"([{"fold":1,"trainStart":"a","trainEnd":"b","testStart":"c","testEnd":"d",)"
                                R"("params":{"b":1,"a":2,"b":3},"oosReturn":0.1,"oosTrades":1e1}])")
            .set("sensitivity", R"({"xParam":"x","yParam":"y","xValues":[1,2],"yValues":[3],"metric":"sharpe",)"
                                R"("grid":[[1,null],[2]],"chosen":null})")
            .set("ablation", "[]")
            .trade_with("holdingBars", "8999999999999998.0")
            .trade_with("segment", R"({"holdout":null})")
            .trade_with("zoneId", "null")
            .text());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->mode, BacktestMode::Validation);
    EXPECT_EQ(r->stats.n_trials, 40);
    EXPECT_EQ(r->stats.expectancy_ci95, std::make_pair(-0.1, 0.3));
    ASSERT_EQ(r->segments.size(), 2u);
    // The input names `holdout` first, but the map is ordered by its own keys, so `full` comes out
    // first.
    EXPECT_EQ(r->segments.begin()->first, Segment::Full);
    EXPECT_EQ(r->segments.at(Segment::Full).days, 30);  // the later `full` replaced the earlier one
    // In a map the last of two equal keys wins: `b` is first 1 and then 3.
    EXPECT_EQ(r->data_versions, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
    EXPECT_EQ(to_json(*r)["costModel"].dump(), R"({"a":true,"z":{"y":[1,"x",null]}})");
    // As an array, percentiles are p5, p50 and p95 in that order, so the third number, 0.3, is
    // p95. The result itself is given as an array too, with the drawdown percentiles before those
    // of the final return.
    EXPECT_EQ(r->monte_carlo->max_drawdown.p95, 0.3);
    EXPECT_EQ(r->monte_carlo->final_return.p50, 2);
    EXPECT_FALSE(r->control->p_value || r->control->control_expectancy_r);
    // The input says `1e1`; a float is taken as a count when it has no fraction.
    EXPECT_EQ(r->walk_forward->at(0).oos_trades, 10);
    EXPECT_EQ(to_json(*r)["walkForward"][0]["params"].dump(), R"({"a":2,"b":3})");
    // A null cell in the grid is an empty value. The rows may differ in length: the first has two
    // cells and the second one.
    EXPECT_EQ(r->sensitivity->grid[0][1], std::nullopt);
    EXPECT_EQ(r->sensitivity->grid[1].size(), 1u);
    // An empty list is present but has no elements, which differs from an absent key.
    EXPECT_TRUE(r->ablation && r->ablation->empty());
    // Written as `8999999999999998.0`, a float just under 9e15 that a double still holds exactly.
    // `9e15` itself is refused in the fault table below.
    EXPECT_EQ(r->trades[0].holding_bars, 8999999999999998);
    EXPECT_EQ(r->trades[0].segment, Segment::Holdout);

    // The integer literals at the edges of the signed range, and the array form of the document.
    for (auto [text, value] : {std::pair<char const*, std::int64_t>{"9000000000000000", 9000000000000000},
                               {"9223372036854775807", INT64_MAX}, {"-3", -3}}) {
        // Integer literals are not bound by the limit for floats: 9000000000000000 is accepted,
        // and so is the largest signed 64-bit value.
        auto edge = read_backtest_results(Doc().trade_with("holdingBars", text).text());
        ASSERT_TRUE(edge) << text << ": " << edge.error().text();
        EXPECT_EQ(edge->trades[0].holding_bars, value);
    }
    // The array form has no keys, so each value must stand at its declared place and absent
    // options need a null. One goes in after `costModel` and five after `scoreBuckets`, which with
    // the 22 members makes 28.
    std::string array = "[";
    for (auto const& [key, value] : Doc().members) {
        array += value + ",";
        if (key == "costModel") array += "null,";
        if (key == "scoreBuckets") array += "null,null,null,null,null,";
    }
    // Turns the comma left by the loop into the closing bracket.
    array.back() = ']';
    auto as_array = read_backtest_results(array);
    ASSERT_TRUE(as_array) << as_array.error().text();
    EXPECT_EQ(*as_array, *read_backtest_results(Doc().text()));
}

// `what` labels the case in a failure, `text` is the document to read, and `message` is the
// expected error without its position.
struct Fault {
    char const* what;
    std::string text;
    std::string message;
};

TEST(ResultsReader, RefusesEachFaultWithItsMessage) {
    // A short array form fails where it closes, before the values are checked.
    std::string short_array = "[\"BT-1\",\"SV\",\"research\",\"c\"]";
    // Several rows fix which error wins or what it says. With `stats` and `warnings` both missing,
    // the one declared first is named. An array that is too short gives its length and the
    // expected count, while one that is too long fails as trailing characters. Null is refused for
    // lists, maps and numbers that are required. 9223372036854775808 is one more than the signed
    // 64-bit range holds.
    std::vector<Fault> faults = {
        {"empty file", "", "EOF while parsing a value"},
        {"byte-order mark", "\xEF\xBB\xBF" + Doc().text(), "expected value"},
        {"two documents", Doc().text() + " {}", "trailing characters"},
        {"a bare NaN", Doc().set("costModel", R"({"x":NaN})").text(), "expected value"},
        {"not a record", "42", "invalid type: integer `42`, expected struct BacktestResults"},
        {"array of 4", short_array, "invalid length 4, expected struct BacktestResults with 28 elements"},
        {"id twice", Doc().add("id", R"("BT-1")").text(), "duplicate field `id`"},
        {"null then text", Doc().add("lowPowerWarning", "null").add("lowPowerWarning", R"("low")").text(),
         "duplicate field `lowPowerWarning`"},
        {"stats and warnings missing", Doc().drop("warnings").drop("stats").text(), "missing field `stats`"},
        {"warnings null", Doc().set("warnings", "null").text(), "invalid type: null, expected a sequence"},
        {"mode capitalised", Doc().set("mode", R"("Research")").text(),
         "unknown variant `Research`, expected one of `research`, `validation`, `final_holdout`"},
        {"period without end", Doc().set("period", R"({"start":"a"})").text(), "missing field `end`"},
        {"nTrials 40.5", Doc().set("stats", R"({"nTrials":40.5})").text(), "expected an integer, got 40.5"},
        {"no nTrials", Doc().set("stats", R"({"pbo":0.1})").text(), "missing field `nTrials`"},
        {"interval of one", Doc().set("stats", R"({"nTrials":1,"expectancyCi95":[1]})").text(),
         "invalid length 1, expected a tuple of size 2"},
        {"interval of three", Doc().set("stats", R"({"nTrials":1,"expectancyCi95":[1,2,3]})").text(),
         "trailing characters"},
        {"benchmark without drawdown", Doc().set("benchmark", R"([{"name":"SPY","netReturn":1}])").text(),
         "missing field `maxDrawdown`"},
        {"data version a number", Doc().set("dataVersions", R"({"bars":3})").text(),
         "invalid type: integer `3`, expected a string"},
        {"cost model an array", Doc().set("costModel", "[]").text(), "invalid type: sequence, expected a map"},
        {"trade r null", Doc().trade_with("r", "null").text(), "invalid type: null, expected f64"},
        {"holding bars 12.5", Doc().trade_with("holdingBars", "12.5").text(), "expected an integer, got 12.5"},
        {"holding bars a string", Doc().trade_with("holdingBars", R"("12")").text(),
         "expected an integer, got \"12\""},
        {"holding bars 9e15", Doc().trade_with("holdingBars", "9e15").text(), "expected an integer, got 9e15"},
        {"integer past the range", Doc().trade_with("holdingBars", "9223372036854775808").text(),
         "expected an integer, got 9223372036854775808"},
        {"direction Long", Doc().trade_with("direction", R"("Long")").text(),
         "unknown variant `Long`, expected `long` or `short`"},
        {"direction null", Doc().trade_with("direction", "null").text(), "expected value"},
        {"segment object with 1", Doc().trade_with("segment", R"({"holdout":1})").text(),
         "invalid type: integer `1`, expected unit variant"},
        {"ambiguous a string", Doc().trade_with("ambiguous", R"("no")").text(),
         "invalid type: string \"no\", expected a boolean"},
        {"trade id twice", Doc().trade_with("extra", R"("x","id":"T1")").text(), "duplicate field `id`"},
        {"trade without symbol and reason", Doc().trade_with("symbol", "").trade_with("reason", "").text(),
         "missing field `symbol`"},
        {"trade of 24", Doc().set("trades", std::string("[[") + trade_values + "]]").text(),
         "invalid length 24, expected struct TradeRow with 25 elements"},
        {"trade of 26", Doc().set("trades", std::string("[[") + trade_values + R"(,"r",1]])").text(),
         "trailing characters"},
        {"trades null", Doc().set("trades", "null").text(), "invalid type: null, expected a sequence"},
        {"segment key oos", Doc().set("segments", std::string(R"({"oos":)") + metric + "}").text(),
         "unknown variant `oos`, expected one of `full`, `in_sample`, `validation`, `out_of_sample`, `holdout`, "
         "`walk_forward`, `forward`"},
        {"segments null", Doc().set("segments", "null").text(), "invalid type: null, expected a map"},
        {"segment value null", Doc().set("segments", R"({"full":null})").text(),
         "invalid type: null, expected struct MetricSet"},
        {"metric net return null", Doc().set("gross", R"({"full":{"netReturn":null}})").text(),
         "invalid type: null, expected f64"},
        {"metric trades 10.5",
         Doc().set("gross", R"({"full":)" + metric_without("trades").insert(1, R"("trades":10.5,)") + "}").text(),
         "expected an integer, got 10.5"},
        {"metric array of 20", Doc().set("gross", R"({"full":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})").text(),
         "invalid length 20, expected struct MetricSet with 21 elements"},
        {"monte carlo without probLoss",
         Doc().set("monteCarlo", R"({"n":1,"maxDrawdown":[1,2,3],"finalReturn":[1,2,3]})").text(),
         "missing field `probLoss`"},
        {"monte carlo without both percentiles", Doc().set("monteCarlo", R"({"n":1,"probLoss":0})").text(),
         "missing field `maxDrawdown`"},
        {"percentiles without p50",
         Doc().set("monteCarlo", R"({"n":1,"maxDrawdown":{"p5":1,"p95":2},"finalReturn":[1,2,3],"probLoss":0})")
             .text(),
         "missing field `p50`"},
        {"percentiles of two", Doc().set("control", R"({"n":1,"controlExpectancyR":[1,2]})").text(),
         "invalid length 2, expected struct Percentiles with 3 elements"},
        {"control without n", Doc().set("control", R"({"pValue":0.5})").text(), "missing field `n`"},
        {"ablation without component", Doc().set("ablation", R"([{"trades":1,"netReturn":0}])").text(),
         "missing field `component`"},
        {"ablation an object", Doc().set("ablation", "{}").text(), "invalid type: map, expected a sequence"},
        {"equity null", Doc().set("equity", "null").text(), "invalid type: null, expected a sequence"},
        {"equity element a string", Doc().set("equity", R"(["x"])").text(),
         "invalid type: string \"x\", expected struct EquityPoint"},
        {"equity point without equity and segment",
         Doc().set("equity", R"([{"date":"d","grossEquity":1,"drawdown":0,"exposure":0}])").text(),
         "missing field `equity`"},
        {"bin of two", Doc().set("distribution", R"({"r":[[0.5,1.0]],"pnl":[]})").text(),
         "invalid length 2, expected struct Bin with 3 elements"},
        {"bin of four", Doc().set("distribution", R"({"r":[[0.5,1.0,3,4]],"pnl":[]})").text(),
         "trailing characters"},
        {"yearly without the benchmark position", Doc().set("yearly", "[[2001,0.1,3]]").text(),
         "invalid length 3, expected struct YearlyReturn with 4 elements"},
        {"chosen with x alone",
         Doc().set("sensitivity", R"({"xParam":"x","yParam":"y","xValues":[],"yValues":[],"metric":"m",)"
                                  R"("grid":[],"chosen":{"x":1}})")
             .text(),
         "missing field `y`"},
        {"grid row null",
         Doc().set("sensitivity", R"({"xParam":"x","yParam":"y","xValues":[],"yValues":[],"metric":"m",)"
                                  R"("grid":[null]})")
             .text(),
         "invalid type: null, expected a sequence"},
        {"params an array",
         Doc().set("walkForward", R"([{"fold":1,"trainStart":"a","trainEnd":"b","testStart":"c","testEnd":"d",)"
                                  R"("params":[],"oosReturn":0.1,"oosTrades":1}])")
             .text(),
         "invalid type: sequence, expected a map"},
        {"malformed extra value", Doc().add("extra", "[1,]").text(), "trailing comma"},
        {"nesting 128 deep", Doc().add("extra", std::string(128, '[') + std::string(128, ']')).text(),
         "recursion limit exceeded"},
        {"float shown plainly", Doc().set("id", "1e20").text(),
         "invalid type: floating point `100000000000000000000.0`, expected a string"},
    };
    for (auto const& fault : faults) {
        auto r = read_backtest_results(fault.text);
        // Fatal, because the next lines ask the result for its error, which it has only when
        // reading failed.
        ASSERT_FALSE(r) << fault.what;
        EXPECT_EQ(message_of(r.error()), fault.message) << fault.what << "\n" << r.error().text();
        // Only the presence of a position is checked here, since `message_of` has cut it off;
        // exact positions have a test of their own below.
        EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << fault.what;
    }
    // The document's own brace counts as well, so this nests 121 deep and is accepted, while 128
    // brackets in the table exceed the limit.
    auto deep_ok = read_backtest_results(Doc().add("extra", std::string(120, '[') + std::string(120, ']')).text());
    EXPECT_TRUE(deep_ok) << deep_ok.error().text();
}

// A file the research worker wrote for a small research run (tests/lab/fixtures/worker_results.json).
TEST(ResultsReader, ReadsWhatTheResearchWorkerWrites) {
    // Binary mode hands the reader the bytes as they are on disk. If the file cannot be opened the
    // text is empty and the read below fails.
    std::ifstream in(ORVO_WORKER_RESULTS, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto r = read_backtest_results(bytes.str());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, "BT-0042");
    EXPECT_EQ(r->strategy_version_id, "STV-0007");
    EXPECT_EQ(r->period.holdout_start, "2001-10-01");
    EXPECT_FALSE(r->trades.empty());
    EXPECT_FALSE(r->equity.empty());
    // The last point of the curve lies strictly before the holdout; the dates compare correctly as
    // text.
    EXPECT_LT(r->equity.back().date, "2001-10-01");
    ASSERT_TRUE(r->monte_carlo);
    EXPECT_EQ(r->monte_carlo->n, 50);
    EXPECT_EQ(r->stats.n_trials, 3);
    EXPECT_TRUE(r->segments.contains(Segment::Full));
    // Ties two parts of the file together: the count in the full segment must equal the number of
    // trades listed.
    EXPECT_EQ(r->segments.at(Segment::Full).trades, static_cast<std::int64_t>(r->trades.size()));
    // Everything the worker wrote has to survive writing and reading again, including the parts
    // not looked at above.
    auto round = read_backtest_results(to_json(*r).dump());
    ASSERT_TRUE(round) << round.error().text();
    EXPECT_EQ(*round, *r);
}

TEST(ResultsReader, ListsAreSizedByTheirOwnTextWhateverItHolds) {
    // Brackets, commas and escaped quotes inside texts are no elements; each trade is read once.
    std::string tricky = trade;
    // The 19 characters replaced are exactly `"reason":"breakout"`. The new reason contains an
    // escaped quote followed by brackets, a brace and a comma, so a scan that mistook the escaped
    // quote for the end of the text would count wrong elements.
    tricky.replace(tricky.find(R"("reason":"breakout")"), 19, R"("reason":"a \"],[{\" b, c")");
    // The tricky trade stands first and last with a plain one between, so a miscount at either end
    // would show in the size.
    auto r = read_backtest_results(Doc().set("trades", "[" + tricky + "," + trade + "," + tricky + "]").text());
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->trades.size(), 3u);
    EXPECT_EQ(r->trades[0].reason, "a \"],[{\" b, c");

    // A million bare numbers where the trades belong ask for no room beyond the text's size and are refused.
    std::string numbers = "[";
    // With the final 1 this makes 1,000,001 numbers in about two million characters. The first is
    // already no trade, so the error names the integer 1.
    for (int i = 0; i < 1000000; ++i) numbers += "1,";
    numbers += "1]";
    auto refused = read_backtest_results(Doc().set("trades", numbers).text());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("invalid type: integer `1`, expected struct TradeRow"), std::string::npos)
        << refused.error().text();
}

TEST(ResultsReader, PlacesEachErrorWhereReadingStopped) {
    struct Case {
        std::string text;
        std::string error;
    };
    std::string doc = Doc().text();
    std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"\n\n  {\"id\": \"a\",\n   \"id\": 1}", "duplicate field `id` at line 4 column 7"},
        // The missing-field test stands at the record's closing brace.
        {"{\n\"id\":\"a\"\n}", "missing field `strategyVersionId` at line 3 column 1"},
        {"{\"id\": nul", "EOF while parsing a value at line 1 column 10"},
        {doc + "\n x", "trailing characters at line 2 column 2"},
    };
    for (auto const& c : cases) {
        auto r = read_backtest_results(c.text);
        ASSERT_FALSE(r) << c.text;
        // Compares the complete text, position included, unlike the fault table above.
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace orvo::lab::test
