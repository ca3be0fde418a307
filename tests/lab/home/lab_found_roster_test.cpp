/*
 * Checks what agent_roster derives for each agent from the stored rows: a status with its current
 * task, the counters and the time of the last activity. The tests plant rows in a running lab,
 * roster() computes the list with the store held, and of() picks one agent by id. A running task
 * outranks a waiting one, and blocked or finished tasks count only in the active session.
 * publish_agents sends the same agents as an event. A row that can't be read fails the whole
 * roster and stops the event, while a broken definition file does not.
 */
#include <gtest/gtest.h>

#include "lab/home/roster.h"
#include "lab/home/state.h"
#include "../lab_found_fixture.h"

namespace orvo::lab::test {
namespace {

using registry::AgentInfo;
using registry::AgentStatus;

// Holds a running lab whose store is filled row by row. Nothing is computed until roster() is
// called, so a test plants its rows and settings first.
class LabRoster : public ::testing::Test {
protected:
    // The session rows planted by the tests all name this mission.
    void SetUp() override {
        lab_.plant("missions", {{"id", "M"}, {"name", "M"}, {"objective", ""}, {"markets", "[]"}, {"objectives", "[]"},
                                {"holdout_start", nullptr}, {"definition", "{}"}, {"created_at", "t"},
                                {"updated_at", "t"}});
    }
    void session(std::string const& id, std::string const& status, std::string const& created_at) {
        lab_.plant("sessions", {{"id", id}, {"name", "S"}, {"mission_id", "M"}, {"duration", "1h"},
                                {"duration_secs", 3600}, {"status", status}, {"created_at", created_at}, {"model", "m"},
                                {"claude_mode", "subscription"}, {"active_manager", "cqro"},
                                {"updated_at", created_at}});
    }
    // No session or time leaves its column NULL.
    void task(std::string const& id, std::string const& agent, std::string const& kind, std::string const& status,
              std::optional<std::string> session = std::nullopt, std::optional<std::string> started = std::nullopt,
              std::optional<std::string> finished = std::nullopt,
              std::optional<std::string> created = "2025-01-01T00:00:00.000Z") {
        // The title is made from the id, so T2 is called "Title T2" and the status test can check
        // a title knowing only the task id.
        lab_.plant("tasks", {{"id", id}, {"session_id", std::move(session)}, {"agent_id", agent}, {"kind", kind},
                             {"title", "Title " + id}, {"instructions", "i"}, {"status", status},
                             {"created_at", std::move(created)}, {"started_at", std::move(started)},
                             {"finished_at", std::move(finished)}, {"updated_at", "u"}});
    }
    void hypothesis(std::string const& id, std::string const& author, std::string const& status) {
        lab_.plant("hypotheses", {{"id", id}, {"author_agent", author}, {"department", "technical"}, {"title", "t"},
                                  {"markets", "[]"}, {"signal_name", "s"}, {"rationale", "r"}, {"data_sources", "[]"},
                                  {"calculation", "c"}, {"availability", "a"}, {"expected_use", "e"},
                                  {"limitations", "l"}, {"test_design", "t"}, {"uncertainty", "u"}, {"evidence", "[]"},
                                  {"status", status}, {"created_at", "t"}, {"updated_at", "t"}});
    }
    // The review belongs to hypothesis H1, which a test plants beforehand.
    void review(std::string const& id, std::string const& reviewer, std::string const& verdict) {
        lab_.plant("reviews", {{"id", id}, {"hypothesis_id", "H1"}, {"reviewer_agent", reviewer}, {"round", 1},
                               {"verdict", verdict}, {"summary", "s"}, {"independent_checks", "[]"},
                               {"created_at", "t"}});
    }
    void decision(std::string const& id, std::string const& agent, std::string const& subject, std::string const& what) {
        lab_.plant("decisions", {{"id", id}, {"agent_id", agent}, {"subject_kind", subject}, {"title", "t"},
                                 {"decision", what}, {"rationale", "r"}, {"created_at", "t"}});
    }
    // An empty agent name is written as NULL, for an event that belongs to nobody. The id is left
    // to the store, so the order of the calls decides which event is the newest.
    void event(std::string const& agent, std::string const& ts) {
        lab_.plant("events", {{"ts", ts}, {"agent_id", agent.empty() ? store::Value::null() : store::Value::of(agent)},
                              {"kind", "k"}, {"level", "info"}, {"title", "t"}});
    }
    // An error is recorded as a failure and turned into an empty list, since a fatal ASSERT can't
    // be used in a function that returns a value.
    std::vector<AgentInfo> roster() {
        // The store stays held until the helper returns, so it covers the whole call.
        auto held = lab_.store();
        auto r = registry::agent_roster(lab_.app());
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : std::vector<AgentInfo>{};
    }
    // Returns a reference into the list, so the list has to be kept in a variable. An unknown id
    // records a failure and yields the first agent, which needs a non-empty list.
    static AgentInfo const& of(std::vector<AgentInfo> const& r, std::string_view id) {
        for (auto const& info : r)
            if (info.agent.id == id) return info;
        ADD_FAILURE() << "no agent " << id;
        return r.front();
    }

    RunningLab lab_;
};

TEST_F(LabRoster, StatusPrecedence) {
    // Of the two sessions only S-NOW is running, which makes it the active one for the rules
    // below.
    session("S-OLD", "done", "2025-01-01T00:00:00.000Z");
    session("S-NOW", "running", "2025-02-01T00:00:00.000Z");
    // Running beats waiting; a running task's kind gives the status.
    task("T1", "sd", "research", "waiting", "S-NOW", "2025-02-01T05:00:00.000Z");
    // T2 started four hours before T1, but T1 only waits, so the time is not compared and the kind
    // backtest decides the status.
    task("T2", "sd", "backtest", "running", "S-NOW", "2025-02-01T01:00:00.000Z");
    // Of two running tasks the later start wins; without a start its creation time counts; ties go to the later row.
    task("T3", "volume", "research", "running", "S-NOW", "2025-02-01T01:00:00.000Z");
    // T4 has no start, so its creation at 02:00 is set against T3's start at 01:00 and wins. Its
    // kind critique gives Reviewing.
    task("T4", "volume", "critique", "running", "S-NOW", std::nullopt, std::nullopt, "2025-02-01T02:00:00.000Z");
    task("T5", "cot", "research", "running", "S-NOW", "2025-02-01T01:00:00.000Z");
    // T5 and T6 start at the same time, so the later row, T6, is the current task.
    task("T6", "cot", "audit", "running", "S-NOW", "2025-02-01T01:00:00.000Z");
    // A waiting task counts in any session; blocked and finished ones only in the active session.
    task("T7", "trend", "research", "waiting", "S-OLD");
    // Blocked in a session that has ended, so trend-critic stays idle.
    task("T8", "trend-critic", "critique", "blocked", "S-OLD");
    task("T9", "fundamental", "research", "blocked", "S-NOW");
    // Of two blocked tasks with equal times the later row is shown, here T10.
    task("T10", "fundamental", "research", "blocked", "S-NOW");
    task("T11", "cqro", "plan", "done", "S-NOW", std::nullopt, "2025-02-01T03:00:00.000Z");
    task("T12", "head-ta", "manage", "done", "S-NOW", std::nullopt, "2025-02-01T01:00:00.000Z");
    // T13 finished an hour after T12, so head-ta shows Failed and not Completed.
    task("T13", "head-ta", "manage", "failed", "S-NOW", std::nullopt, "2025-02-01T02:00:00.000Z");
    // Only the newest finished task counts, and a cancelled one shows nothing.
    task("T14", "seasonality", "research", "failed", "S-NOW", std::nullopt, "2025-02-01T01:00:00.000Z");
    task("T15", "seasonality", "research", "cancelled", "S-NOW", std::nullopt, "2025-02-01T02:00:00.000Z");
    task("T16", "audit-exec", "audit", "failed", "S-OLD", std::nullopt, "2025-01-01T02:00:00.000Z");
    // A running task counts without any session, and the kind data is shown as Researching.
    task("T17", "head-backtest", "data", "running", std::nullopt, "2025-02-01T01:00:00.000Z");
    // A disabled agent still shows its work.
    LabSettings settings;
    // Only the enabled flag is overridden. sd must still report T2 as its current task and also
    // show up as disabled.
    settings.agentOverrides["sd"] = {std::nullopt, std::nullopt, false};
    lab_.state().replace_settings(settings);

    auto r = roster();
    ASSERT_EQ(r.size(), 18u);
    // task is the expected current task. It is empty for finished work, which gives a status but
    // is no longer current.
    struct Case {
        std::string_view id;
        AgentStatus status;
        std::optional<std::string> task;
    };
    Case const cases[] = {
        {"sd", AgentStatus::RunningBacktest, "T2"},
        {"volume", AgentStatus::Reviewing, "T4"},
        {"cot", AgentStatus::Reviewing, "T6"},
        {"trend", AgentStatus::Waiting, "T7"},
        {"trend-critic", AgentStatus::Idle, std::nullopt},
        {"fundamental", AgentStatus::Blocked, "T10"},
        {"cqro", AgentStatus::Completed, std::nullopt},
        {"head-ta", AgentStatus::Failed, std::nullopt},
        {"seasonality", AgentStatus::Idle, std::nullopt},
        {"audit-exec", AgentStatus::Idle, std::nullopt},
        {"head-backtest", AgentStatus::Researching, "T17"},
        {"audit-data", AgentStatus::Idle, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto const& info = of(r, c.id);
        EXPECT_EQ(info.status, c.status);
        // An empty optional equals only another empty one, so this also proves that Completed,
        // Failed and Idle agents show no task.
        EXPECT_EQ(info.current_task_id, c.task);
        if (c.task) {
            EXPECT_EQ(info.current_task_title, "Title " + *c.task);
        }
    }
    EXPECT_FALSE(of(r, "sd").agent.enabled);
    // The roster leaves the system prompt out, so it can't reach whoever receives the list.
    EXPECT_TRUE(of(r, "sd").agent.system_prompt.empty());
}

// The same failed and blocked rows would give Failed and Blocked in an active session. S-OLD is
// done and no other session exists, so both agents are idle.
TEST_F(LabRoster, WithoutAnActiveSessionFinishedWorkShowsNothing) {
    session("S-OLD", "done", "2025-01-01T00:00:00.000Z");
    task("T1", "cqro", "plan", "failed", "S-OLD", std::nullopt, "2025-01-01T03:00:00.000Z");
    task("T2", "sd", "research", "blocked", "S-OLD");
    auto r = roster();
    EXPECT_EQ(of(r, "cqro").status, AgentStatus::Idle);
    EXPECT_EQ(of(r, "sd").status, AgentStatus::Idle);
}

TEST_F(LabRoster, StatisticsAndLastActivity) {
    task("T1", "sd", "research", "done", std::nullopt, "2025-01-02T00:00:00.000Z", "2025-01-03T00:00:00.000Z");
    task("T2", "sd", "research", "failed", std::nullopt, "2025-01-04T00:00:00.000Z");
    // Has no start or finish and still counts, so tasks_done is 2. None of these tasks has a
    // session either: the counters are not limited to the active one.
    task("T3", "sd", "research", "done");
    hypothesis("H1", "sd", "tested");
    hypothesis("H2", "sd", "rejected");
    // A draft counts as submitted but as neither approved nor rejected, hence 3, 1 and 1 for sd.
    // The approved one is the tested H1.
    hypothesis("H3", "sd", "draft");
    review("R1", "sd-critic", "accept");
    review("R2", "sd-critic", "reject");
    // A verdict of revise raises only the number of reviews.
    review("R3", "sd-critic", "revise");
    decision("D1", "head-ta", "hypothesis", "forward");
    decision("D2", "head-ta", "hypothesis", "reject");
    // A decision about a strategy is not counted, so head-ta ends with one rejection and not two.
    decision("D3", "head-ta", "strategy", "reject");
    // The newest event per agent counts when it is later than the task times.
    event("sd", "2025-01-01T00:00:00.000Z");
    event("sd-critic", "2025-03-01T00:00:00.000Z");
    event("sd-critic", "2025-02-01T00:00:00.000Z");
    // This event is later than everything else but has no agent, so it must not move anyone's last
    // activity. The next one names an agent that is not in the list and must do no harm.
    event("", "2030-01-01T00:00:00.000Z");
    event("ghost", "2025-01-01T00:00:00.000Z");

    auto r = roster();
    auto const& sd = of(r, "sd").stats;
    EXPECT_EQ(sd.tasks_done, 2);
    EXPECT_EQ(sd.tasks_failed, 1);
    EXPECT_EQ(sd.hypotheses_submitted, 3);
    EXPECT_EQ(sd.approved, 1);
    EXPECT_EQ(sd.rejected, 1);
    // The latest of T1's finish on 3 January, T2's start on 4 January and the event on 1 January.
    EXPECT_EQ(sd.last_active_at, "2025-01-04T00:00:00.000Z");  // its event is older
    auto const& critic = of(r, "sd-critic").stats;
    EXPECT_EQ(critic.reviews, 3);
    EXPECT_EQ(critic.approved, 1);
    EXPECT_EQ(critic.rejected, 1);
    EXPECT_EQ(critic.last_active_at, "2025-02-01T00:00:00.000Z");  // the newest event by id, not by time
    auto const& head = of(r, "head-ta").stats;
    EXPECT_EQ(head.approved, 1);
    EXPECT_EQ(head.rejected, 1);
    auto const& quiet = of(r, "audit-stats");
    EXPECT_EQ(quiet.status, AgentStatus::Idle);
    // Counts can't be negative, so a sum of zero means that each of the three is zero.
    EXPECT_EQ(quiet.stats.tasks_done + quiet.stats.reviews + quiet.stats.approved, 0);
    EXPECT_FALSE(quiet.stats.last_active_at);
}

TEST_F(LabRoster, AgentJsonAndTheAgentsEvent) {
    // The row sets its own model but leaves effort NULL, so the JSON below shows "own-model"
    // beside the lab-wide effort "max".
    lab_.plant("agents", {{"id", "dyn-macro"}, {"code", "X-1"}, {"name", "Macro"}, {"title", "Macro Analyst"},
                          {"description", "d"}, {"department", "fundamental"}, {"role", "analyst"},
                          {"reports_to", "cqro"}, {"critic_of", nullptr}, {"model", "own-model"}, {"effort", nullptr},
                          {"profiles", "[\"core\",\"data\"]"}, {"system_prompt", "secret prompt"},
                          {"created_by", "cqro"}, {"created_reason", "rates"}, {"session_id", nullptr}, {"enabled", 1},
                          {"created_at", "t"}, {"updated_at", "t"}});
    task("T1", "dyn-macro", "research", "running", std::nullopt, "2025-01-01T00:00:00.000Z");
    on_lane(lab_.app(), [&] { events::publish_agents(lab_.app()); });
    auto sent = lab_.test_app().events().named("lab://agents");
    ASSERT_EQ(sent.size(), 1u);
    // 18 built-in agents and the planted one make 19, which puts dyn-macro at index 18. The check
    // is fatal because that index is read below.
    ASSERT_EQ(sent[0].payload.size(), 19u);
    auto r = roster();
    auto json = registry::write_agent(of(r, "dyn-macro"));
    // Compares the whole text, so key names, key order and the written-out nulls are all fixed
    // here. A new field in write_agent has to be added at the same place.
    EXPECT_EQ(json.dump(),
              "{\"id\":\"dyn-macro\",\"code\":\"X-1\",\"name\":\"Macro\",\"title\":\"Macro Analyst\",\"description\":\"d\","
              "\"department\":\"fundamental\",\"role\":\"analyst\",\"reportsTo\":\"cqro\",\"criticOf\":null,\"criticId\":null,"
              "\"model\":\"own-model\",\"effort\":\"max\",\"profiles\":[\"core\",\"data\"],\"origin\":\"dynamic\","
              "\"createdBy\":\"cqro\",\"createdReason\":\"rates\",\"enabled\":true,\"status\":\"researching\","
              "\"currentTaskId\":\"T1\",\"currentTaskTitle\":\"Title T1\",\"stats\":{\"tasksDone\":0,\"tasksFailed\":0,"
              "\"hypothesesSubmitted\":0,\"approved\":0,\"rejected\":0,\"reviews\":0,\"lastActiveAt\":\"2025-01-01T00:00:00.000Z\"}}");
    EXPECT_EQ(sent[0].payload[18]["id"], "dyn-macro");
    // The event is sent on its own path, so it is checked separately for the prompt text.
    EXPECT_EQ(sent[0].payload[18].dump().find("secret prompt"), std::string::npos);
}

TEST_F(LabRoster, AStoreErrorFailsTheWholeRoster) {
    task("T1", "sd", "research", "running", std::nullopt, "2025-01-01T00:00:00.000Z");
    // "dreaming" is no known task kind, so reading this one row fails and no agent gets a status.
    lab_.update("tasks", "T1", {{"kind", "dreaming"}});
    LogCapture logs;
    auto held = lab_.store();
    auto r = registry::agent_roster(lab_.app());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "lab_db");
    // Publishing has no result to return, so the failure appears only as a log line. No event goes
    // out, not even a partial one.
    events::publish_agents(lab_.app());
    EXPECT_TRUE(logs.has_prefix("could not publish the lab agents: The Trading lab database failed: "));
    EXPECT_TRUE(lab_.test_app().events().named("lab://agents").empty());
}

// Sets up its own lab instead of using the fixture, because the agents folder has to be passed in
// when the lab is created. The folder is declared first, so it is removed only after the lab is
// gone.
TEST(LabRosterDefinitions, ABrokenDefinitionKeepsTheTableDataAndTheStatus) {
    orvo::test::TempDir agents;
    write_text(agents / "cqro.md", "no front matter\n");
    RunningLab lab(agents.path());
    lab.plant("tasks", {{"id", "T1"}, {"agent_id", "cqro"}, {"kind", "plan"}, {"title", "Plan"}, {"instructions", "i"},
                        {"status", "waiting"}, {"created_at", "t"}, {"updated_at", "t"}});
    auto held = lab.store();
    auto r = registry::agent_roster(lab.app());
    ASSERT_TRUE(r) << r.error().text();
    // The first agent is cqro. Its file has no front matter, so the title comes from the built-in
    // table, and the waiting task still sets the status.
    EXPECT_EQ((*r)[0].agent.title, "Chief Quant Research Officer");
    EXPECT_EQ((*r)[0].status, AgentStatus::Waiting);
}

}  // namespace
}  // namespace orvo::lab::test
