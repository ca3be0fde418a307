/*
 * Reads and patches a single stored run. SetUp plants a task and its run before each test, and the
 * tests then patch that row or damage it and read it back. A patch writes just the fields it
 * carries, and an unknown run is an error whatever the patch holds.
 */
#include "lab/store/runs.h"
#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

class Runs : public StoreTest {
protected:
    void SetUp() override {
        // Must come first, because the rows below need the open store; the task precedes the run,
        // whose task_id refers to it.
        StoreTest::SetUp();
        add_task_row("TSK-000001");
        add_run("RUN-000001", "TSK-000001");
        // Both columns start with values, so the patch test can show one replaced and the other
        // cleared.
        update_all("runs", {{"tool_calls", 3}, {"exit_code", 1}});
    }
};

TEST_F(Runs, ReadsBackWithoutSession) {
    auto run = store::get_run(store_, "RUN-000001");
    ASSERT_TRUE(run) << run.error().fmt();
    EXPECT_EQ(run->session_id, std::nullopt);
    EXPECT_EQ(run->status, "running");
    EXPECT_EQ(run->mcp_servers, std::nullopt);
    EXPECT_EQ(store::get_run(store_, "RUN-404").error().fmt(), "Run RUN-404 was not found");
}

TEST_F(Runs, PatchReplacesAndClears) {
    advance(std::chrono::seconds(1));
    store::RunPatch patch;
    patch.tool_calls = 5;
    // Assigning an empty optional is different from leaving the field alone: it clears the column,
    // while an untouched field keeps its stored value.
    patch.exit_code = std::optional<std::int64_t>{};
    patch.mcp_servers = std::optional<nlohmann::json>(nlohmann::json::array({{{"name", "massive"}, {"status", "ok"}}}));
    patch.status = "done";
    auto run = store::update_run(store_, "RUN-000001", patch);
    ASSERT_TRUE(run) << run.error().fmt();
    EXPECT_EQ(run->tool_calls, 5);
    EXPECT_EQ(run->exit_code, std::nullopt);
    EXPECT_EQ(run->mcp_servers, *patch.mcp_servers);
    EXPECT_EQ(run->updated_at, "2025-03-04T05:06:08.089Z");
    EXPECT_EQ(read::text(store_, "runs", "mcp_servers"), R"([{"name":"massive","status":"ok"}])");
}

TEST_F(Runs, EmptyPatchAndMissingRun) {
    auto same = store::update_run(store_, "RUN-000001", {});
    ASSERT_TRUE(same);
    // An empty patch writes nothing, so the planted time stays.
    EXPECT_EQ(same->updated_at, "2025-01-01T00:00:00.000Z");
    store::RunPatch patch;
    patch.status = "failed";
    EXPECT_EQ(store::update_run(store_, "RUN-404", patch).error().fmt(), "Run RUN-404 was not found");
    // Even a patch with nothing to write looks the run up first.
    EXPECT_EQ(store::update_run(store_, "RUN-404", {}).error().fmt(), "Run RUN-404 was not found");
    EXPECT_EQ(read::count(store_, "runs", {{"status", "failed"}}), 0);
}

TEST_F(Runs, BadMcpServersText) {
    // Not valid JSON, so reading the run fails and the error names the column.
    update_all("runs", {{"mcp_servers", "{oops"}});
    auto run = store::get_run(store_, "RUN-000001");
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().fmt().find("column mcp_servers: "), std::string::npos) << run.error().fmt();
}

}  // namespace
}  // namespace orvo::lab::test
