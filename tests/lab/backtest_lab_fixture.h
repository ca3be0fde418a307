// A lab with one strategy and one backtest row (status running, verdict pending) and an artifacts folder, for
// the tests that read a backtest's results.json.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lab/home/state.h"
#include "lab/store/backtests.h"
#include "lab/store/strategies.h"
#include "lane_fixture.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "fixtures/seed.h"

namespace orvo::lab::test {

class BacktestLab : public ::testing::Test {
protected:
    // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor
    // does not allow.
    BacktestLab() : t_({.run_setup = false}) {
        auto opened = store::open(dir_ / "lab.db");
        EXPECT_TRUE(opened);
        LabPaths paths;
        paths.home = dir_.path();
        paths.db = dir_ / "lab.db";
        paths.artifacts = dir_ / "artifacts";
        // The state takes over the opened store, so from here on the store is reached through
        // hold_store.
        state_ = std::make_shared<LabState>(paths, std::move(opened).release_value(), LabSettings::defaults(),
                                            store_lane(t_.app()));
        t_.app().state().manage(state_);
        // Held until the constructor ends, then released so that tests can hold the store
        // themselves.
        auto guard = hold_store(t_.app(), *state_);
        store::NewStrategyVersion v;
        v.spec = {{"schema", "mivor.strategy/1"}};
        v.spec_hash = "abc";
        v.created_by = "cqro";
        auto made = store::insert_strategy(*guard, {.name = "Breakout", .created_by = "cqro", .version = v});
        EXPECT_TRUE(made) << made.error().fmt();
        // The row refers to the strategy version, so the strategy has to be inserted first.
        auto bt = store::insert_backtest(*guard, {.strategy_version_id = made->version.id, .task_id = "TSK-000001"});
        EXPECT_TRUE(bt) << bt.error();
        id_ = bt->id;
    }

    // Takes any id, so a test can also write results for a backtest other than id_. Binary mode
    // keeps the bytes exactly as given, and an existing file is overwritten.
    void write(std::string const& id, std::string const& text) {
        std::filesystem::create_directories(dir_ / "artifacts" / id);
        std::ofstream(dir_ / "artifacts" / id / "results.json", std::ios::binary) << text;
    }
    // Only names the path for the seeded backtest; nothing is there until write has been called
    // with id_.
    std::filesystem::path file() const { return dir_ / "artifacts" / id_ / "results.json"; }

    // Declared first, so the folder outlasts the app and the open database inside it.
    orvo::test::TempDir dir_;
    orvo::test::TestApp t_;
    std::shared_ptr<LabState> state_;
    std::string id_;
};

}  // namespace orvo::lab::test
