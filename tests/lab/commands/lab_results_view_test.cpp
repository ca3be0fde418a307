// The backtest results view: the whole results.json of a backtest through the command, written back in the
// record's order, and the command's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../backtest_lab_fixture.h"
#include "lab/agents/tools/work/results_file.h"
#include "lab/research/results/reader.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Each call parses the worker's results file again, so a test can change its copy without touching
// another's. The ordered type keeps the keys in file order, and assigning to an id that is already
// there replaces its value in place. The id has to be the one the file is stored under, or the
// command refuses it as another backtest's results.
ordered_json fixture(std::string const& id) {
    std::ifstream in(ORVO_WORKER_RESULTS, std::ios::binary);
    auto doc = ordered_json::parse(in);
    doc["id"] = id;
    return doc;
}

class ResultsView : public BacktestLab {
protected:
    // Stores the text under the fixture's own backtest. It takes raw text rather than JSON so that
    // tests can also store malformed bytes or padding.
    void write(std::string const& text) { BacktestLab::write(id_, text); }
    orvo::test::Answer results(std::string const& id) {
        return t_.call("lab_backtest_results", {{"id", id}}, "main", std::chrono::seconds(60));
    }
};

// The app has no lab set up, so a request that gets past the form check ends in not_ready. Getting
// invalid_input here therefore proves that the id's form is checked before the lab is looked for.
TEST(ResultsViewWithoutALab, IdsOfTheWrongFormAreRefusedFirst) {
    orvo::test::TestApp t({.run_setup = false});
    for (auto id : {"bt-0001", "BT-", "BT-1234567890123", "BT0001", "STR-0001"}) {
        auto answer = t.call("lab_backtest_results", {{"id", id}});
        EXPECT_EQ(answer.code(), "invalid_input") << id;
        EXPECT_EQ(answer.message(), fmt::format("\"{}\" is not a backtest id (BT-\u2026).", id));
    }
    EXPECT_EQ(t.call("lab_backtest_results", {{"id", "BT-0001"}}).code(), "not_ready");
    EXPECT_EQ(t.call("lab_backtest_results", json::object()).code(), "error") << "id is required";
}

TEST_F(ResultsView, TheRecordComesBackWholeInItsOrder) {
    auto doc = fixture(id_);
    // Holdout first in the file, full first in the answer; keys the record does not know are dropped.
    ordered_json segments;
    segments["holdout"] = doc["segments"]["full"];
    // If the document already has a holdout, this loop overwrites the value but leaves the key in
    // first place, because an ordered object keeps the position of the first insertion.
    for (auto const& [name, metrics] : doc["segments"].items()) segments[name] = metrics;
    doc["segments"] = segments;
    doc["extra"] = "not in the record";
    write(doc.dump());
    auto answer = results(id_);
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_FALSE(answer.value.contains("extra"));
    // 28 is the length of the key list below, so an unknown key that slipped through or a record
    // key left out changes the count.
    EXPECT_EQ(answer.value.size(), 28u);
    EXPECT_EQ(answer.value["trades"].size(), doc["trades"].size());
    EXPECT_EQ(answer.value["equity"].size(), doc["equity"].size());
    EXPECT_TRUE(answer.value["trades"][0]["holdingBars"].is_number_integer());
    EXPECT_TRUE(answer.value["segments"].contains("holdout"));

    // The answer is the writer's text as it stands, read back here keeping its order.
    auto loaded = on_lane(t_.app(), [&] { return tools::work::load_backtest_results(t_.app(), id_); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(answer.text, results::backtest_results_text(*loaded));
    // Key order is checked on the raw text, since the default json type sorts its keys and would
    // hide a wrong order.
    auto written = ordered_json::parse(answer.text);
    std::vector<std::string> keys, segment_names;
    for (auto const& [key, value] : written.items()) keys.push_back(key);
    for (auto const& [key, value] : written["segments"].items()) segment_names.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "strategyVersionId", "mode", "createdAt", "period", "dataVersions",
                                              "codeVersion", "costModel", "lowPowerWarning", "segments", "gross",
                                              "equity", "monthly", "yearly", "trades", "distribution", "bySymbol",
                                              "byRegime", "scoreVsR", "scoreBuckets", "walkForward", "sensitivity",
                                              "ablation", "monteCarlo", "control", "benchmark", "stats", "warnings"}));
    EXPECT_EQ(segment_names, (std::vector<std::string>{"full", "in_sample", "validation", "out_of_sample", "holdout"}));
    // Dumping and parsing again turns the ordered document into the plain json type, so this
    // compares content regardless of order.
    EXPECT_EQ(json::parse(written.dump()), answer.value);
}

TEST_F(ResultsView, TheSixOptionalKeysMayBeAbsent) {
    auto doc = fixture(id_);
    for (auto key : {"walkForward", "sensitivity", "ablation", "monteCarlo", "control", "lowPowerWarning"}) doc.erase(key);
    write(doc.dump());
    auto answer = results(id_);
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    for (auto key : {"walkForward", "sensitivity", "ablation", "monteCarlo", "control", "lowPowerWarning"}) {
        // This check must come before the null check: operator[] on a mutable json object inserts
        // a null for a missing key, which would then pass.
        ASSERT_TRUE(answer.value.contains(key)) << key;
        EXPECT_TRUE(answer.value[key].is_null()) << key;
    }
}

TEST_F(ResultsView, RefusalsNameTheBacktestAndTheFile) {
    {
        // The braces release the store guard before the command runs. No results file has been
        // written yet in this test, so the refusal reports the status set here.
        auto guard = hold_store(t_.app(), *state_);
        seed::update(*guard, "backtests", id_, {{"status", "queued"}});
    }
    auto none = results(id_);
    EXPECT_EQ(none.code(), "no_results");
    EXPECT_EQ(none.message(), fmt::format("Backtest {} has no results yet (status: queued, verdict: pending).", id_));

    // The file lies in this backtest's folder but carries the id BT-0777, as if copied from
    // another one.
    write(fixture("BT-0777").dump());
    auto copied = results(id_);
    EXPECT_EQ(copied.code(), "bad_results");
    EXPECT_EQ(copied.message(),
              fmt::format("artifacts/{0}/results.json belongs to BT-0777 \u2014 refusing to show it for {0}.", id_));

    auto doc = fixture(id_);
    doc.erase("equity");
    write(doc.dump());
    auto missing = results(id_);
    EXPECT_EQ(missing.code(), "bad_results");
    EXPECT_NE(missing.message().find("equity"), std::string::npos) << missing.message();

    // Bytes that are not UTF-8 make a file that is not JSON: the contract refusal, not a read failure.
    auto text = fixture(id_).dump();
    // The searched text is 15 characters long, so the bytes land just inside the codeVersion
    // string. 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. They go in after
    // dump(), which by default throws on invalid UTF-8.
    text.insert(text.find("\"codeVersion\":\"") + 15, "\xC3\x28");
    write(text);
    auto broken = results(id_);
    EXPECT_EQ(broken.code(), "bad_results");
    EXPECT_TRUE(broken.message().starts_with(fmt::format("results.json of {} doesn't match the BacktestResults contract: ", id_)))
        << broken.message();
}

TEST_F(ResultsView, AFileOfSixtyFourMegabytesIsReadAndOneByteMoreIsNot) {
    auto text = fixture(id_).dump();
    constexpr std::size_t limit = 67'108'864;
    // Trailing spaces are valid JSON whitespace, so padding changes the size but not the content.
    // The fixture must be smaller than the limit, or the unsigned subtraction wraps round.
    text.append(limit - text.size(), ' ');
    write(text);
    auto read = results(id_);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(read.value["id"], id_);
    // One more space makes 67,108,865 bytes, which still rounds to 64 MB; that is why the message
    // below gives the same figure twice.
    text.push_back(' ');
    write(text);
    auto refused = results(id_);
    EXPECT_EQ(refused.code(), "results_too_large");
    EXPECT_EQ(refused.message(),
              fmt::format("{} is 64 MB \u2014 larger than the 64 MB the dashboard reads.", file().string()));
}

}  // namespace
}  // namespace orvo::lab::test
