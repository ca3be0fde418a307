// The keys and value kinds of each lab record's JSON form, as the records' field tables declare them, held
// byte for byte to tests/lab/golden/record_shapes.json. The page's unit tests load the same file and hold
// each record's declared type to it key for key, so a field added, dropped or made nullable on one side
// only fails a test. ORVO_UPDATE_GOLDEN=1 writes the file afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lab/home/roster.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "lab/store/debate.h"
#include "lab/store/decisions.h"
#include "lab/store/experiments.h"
#include "lab/store/hypotheses.h"
#include "lab/store/kb.h"
#include "lab/store/missions.h"
#include "lab/store/strategies.h"
#include "lab/store/tasks.h"

namespace orvo::lab::test {
namespace {

namespace fields = store::record_fields;

TEST(RecordShapes, MatchTheGoldenThePageLoads) {
    nlohmann::ordered_json shapes;
    shapes["hypothesis"] = fields::shapes(store::hypothesis_fields());
    shapes["decision"] = fields::shapes(store::decision_fields());
    shapes["kbEntry"] = fields::shapes(store::kb_entry_fields());
    shapes["experiment"] = fields::shapes(store::experiment_fields());
    shapes["task"] = fields::shapes(store::task_fields());
    shapes["mission"] = fields::shapes(store::mission_fields());
    shapes["objection"] = fields::shapes(store::objection_fields());
    shapes["review"] = fields::shapes(store::review_fields());
    shapes["strategy"] = fields::shapes(store::strategy_fields());
    shapes["strategyVersion"] = fields::shapes(store::strategy_version_fields());
    shapes["backtest"] = fields::shapes(store::backtest_fields());
    shapes["audit"] = fields::shapes(store::audit_fields());
    shapes["agent"] = fields::shapes(registry::agent_info_fields());
    auto text = shapes.dump(2) + "\n";
    std::string const file = ORVO_RECORD_SHAPES_GOLDEN;
    if (std::getenv("ORVO_UPDATE_GOLDEN")) {
        std::ofstream(file, std::ios::binary) << text;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is missing; run with ORVO_UPDATE_GOLDEN=1";
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "a record's fields changed; the page reads " << file;
}

}  // namespace
}  // namespace orvo::lab::test
