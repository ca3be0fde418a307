/*
 * Checks how a backtest's results.json is found, measured, parsed and matched to its backtest, and
 * which error code and message come with each fault. The tests place a file in the fixture's
 * artifacts folder and load it by record id on the app's lane. The size limit is tested one layer
 * lower, on the function that only reads the file.
 */
#include "lab/agents/tools/work/results_file.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../backtest_lab_fixture.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;
// Hides the function of the same name so that tests call it like the real one, but the work runs
// on the app's lane. Further arguments are passed through.
template <class... Rest>
auto load_backtest_results(App& app, std::string_view id, Rest... rest) {
    return on_lane(app, [&] { return tools::work::load_backtest_results(app, id, rest...); });
}

// Turns the sample results into those of another backtest by replacing its id. The 9 is the length
// of "BT-0042" with both quotes, 7 + 2. Only the first occurrence changes.
std::string results_for(std::string const& id) {
    std::ifstream in(ORVO_WORKER_RESULTS, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = text.find("\"BT-0042\"");
    return text.replace(at, 9, "\"" + id + "\"");
}

using ResultsFile = BacktestLab;

// The digit count is tested on both sides of its limit: twelve are accepted, thirteen refused.
TEST(RecordIds, AcceptOnlyThePrefixAndOneToTwelveDigits) {
    for (auto id : {"BT-1", "BT-0001", "BT-123456789012"})
        EXPECT_TRUE(check_record_id(id, "BT", "backtest")) << id;
    for (auto id : {"bt-1", "BT-", "BT-12a4", "BT 1", "BTX-1", "STV-1", "BT-1234567890123", "-1", ""}) {
        auto r = check_record_id(id, "BT", "backtest");
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().code(), "invalid_input");
        EXPECT_EQ(r.error().text(), fmt::format("\"{}\" is not a backtest id (BT-…).", id));
    }
}

TEST_F(ResultsFile, LoadsTheBacktestsOwnFile) {
    write(id_, results_for(id_));
    auto r = load_backtest_results(t_.app(), id_);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, id_);
    EXPECT_FALSE(r->trades.empty());
}

TEST_F(ResultsFile, RefusesWithTheCodeOfEachFault) {
    struct Case {
        char const* what;
        std::function<void()> arrange;
        std::string id;
        std::string code;
        std::string message;
    };
    // The cases share one folder and run in this order: the first needs it to be absent, and a
    // file written by a later case stays for those after it. In the contract case, column 10 is
    // the closing brace, since {"id":"x"} has ten characters.
    std::vector<Case> cases = {
        {"no folder", [] {}, id_, "no_results",
         fmt::format("Backtest {} has no results yet (status: running, verdict: pending).", id_)},
        {"unknown backtest", [] {}, "BT-9999", "not_found", "Backtest BT-9999 was not found"},
        {"another backtest's file", [&] { write(id_, results_for("BT-0777")); }, id_, "bad_results",
         fmt::format("artifacts/{0}/results.json belongs to BT-0777 — refusing to show it for {0}.", id_)},
        {"not the contract", [&] { write(id_, R"({"id":"x"})"); }, id_, "bad_results",
         fmt::format("results.json of {} doesn't match the BacktestResults contract: missing field "
                     "`strategyVersionId` at line 1 column 10",
                     id_)},
        {"a bad id", [] {}, "BT-x", "invalid_input", "\"BT-x\" is not a backtest id (BT-…)."},
    };
    for (auto const& c : cases) {
        c.arrange();
        auto r = load_backtest_results(t_.app(), c.id);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().code(), c.code) << c.what;
        EXPECT_EQ(r.error().text(), c.message) << c.what;
    }
}

TEST_F(ResultsFile, ReadsSixtyFourMebibytesAndRefusesOneByteMore) {
    fs::create_directories(file().parent_path());
    // Sets the length without writing the content, so a file of 64 MiB costs little to make. It is
    // cut to nothing first.
    auto sized = [&](std::uintmax_t size) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << "";
        fs::resize_file(file(), size);
        return tools::work::read_results_file(file().parent_path());
    };
    auto exact = sized(tools::work::results_file_cap);
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ((*exact)->size(), tools::work::results_file_cap);
    // One byte too many is refused, though the message shows both sizes as 64 MB because it prints
    // whole megabytes.
    auto over = sized(tools::work::results_file_cap + 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code(), "results_too_large");
    EXPECT_EQ(over.error().text(),
              fmt::format("{} is 64 MB — larger than the 64 MB the dashboard reads.", file().string()));
    auto hundred = sized((100u << 20) + 1);
    EXPECT_EQ(hundred.error().text(),
              fmt::format("{} is 100 MB — larger than the 64 MB the dashboard reads.", file().string()));
    // A missing file is not an error: the call succeeds and holds nothing.
    fs::remove(file());
    auto none = tools::work::read_results_file(file().parent_path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace orvo::lab::test
