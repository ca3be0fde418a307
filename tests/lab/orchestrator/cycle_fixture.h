// A lab.db on the test's clock with a mission, a registry of fixture agents and a cycle context over it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/events.h"
#include "../lab_fixture.h"
#include "../records_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {

// Gives orchestrator tests a store with one mission and short ways to plant sessions and tasks in
// a chosen state. Rows are inserted first and then patched with raw updates, so a test can reach a
// state without playing the steps that lead there. The cycle context is built on first use and
// kept, so what a cycle collects in its out adds up until new_cycle() drops it.
inline registry::AgentDefinition fixture_agent(std::string id, std::string name) {
    registry::AgentDefinition a;
    a.id = std::move(id);
    a.name = std::move(name);
    return a;
}

class CycleTest : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        add_mission("M-001", "Mission");
    }

    orchestrator::CycleContext& cx() {
        if (!cx_) {
            registry::AgentRegistry agents = {fixture_agent("cqro", "CQRO"), fixture_agent("trend", "Trend Researcher"),
                                              fixture_agent("trend-critic", "Trend Critic"),
                                              fixture_agent("audit-data", "Data Auditor"),
                                              fixture_agent("audit-stats", "Stats Auditor"),
                                              fixture_agent("audit-exec", "Execution Auditor")};
            cx_ = std::make_unique<orchestrator::CycleContext>(orchestrator::CycleContext{store_, settings_, agents, {}, {}});
        }
        return *cx_;
    }
    // Destroys the context, so references from an earlier cx() end here; the next cx() builds one
    // with nothing collected.
    void new_cycle() { cx_.reset(); }

    // A session in `status` at `cycle`, started an hour before the fixed time.
    std::string session(std::string const& status = "running", std::int64_t cycle = 1) {
        // The counter goes up first, so the first id is SES-0001 and the second SES-0002.
        std::string id = "SES-000" + std::to_string(++sessions_);
        add_session(id, status);
        update("sessions", id, {{"cycle", cycle}, {"started_at", "2025-03-04T04:06:07.089Z"}});
        return id;
    }
    store::FullSession full(std::string const& id) {
        auto row = store::get_session_full(store_, id);
        EXPECT_TRUE(row) << row.error().fmt();
        return *row;
    }
    void set_state(std::string const& id, std::string const& json) {
        update("sessions", id, {{"state", json}});
    }
    // The returned task is a copy from the time of the insert; after an update, read it again from
    // the store.
    store::LabTask task(std::string const& session, std::string agent = "trend",
                        store::TaskKind kind = store::TaskKind::Research, std::int64_t cycle = 1, Refs refs = {}) {
        store::NewTask t;
        t.session_id = session;
        t.agent_id = std::move(agent);
        t.kind = kind;
        t.title = "Task";
        t.instructions = "Do it";
        t.cycle = cycle;
        t.refs = std::move(refs);
        auto made = store::insert_task(store_, t);
        EXPECT_TRUE(made) << made.error().fmt();
        return *made;
    }
    void set_task_status(std::string const& id, std::string const& status) {
        update("tasks", id, {{"status", status}});
    }
    std::vector<std::string> event_kinds() {
        std::vector<std::string> out;
        for (auto const& row : read::rows(store_, "events", {"kind"})) out.push_back(row[0].value_or(""));
        return out;
    }
    // Reads the context's own list, where event_kinds() reads the stored rows. It doesn't build a
    // context, so cx() must have been called since the last new_cycle().
    std::vector<std::string> announced() const {
        std::vector<std::string> out;
        for (auto const& e : cx_->out.events) out.push_back(e.kind);
        return out;
    }

    LabSettings settings_;
    std::unique_ptr<orchestrator::CycleContext> cx_;
    // Starts at 0 in each test, since GoogleTest makes a new fixture object for each one.
    int sessions_ = 0;
};

}  // namespace orvo::lab::test
