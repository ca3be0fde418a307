// The state-changing lab tools under test: a running lab with the shipped roster, a clock the test moves, an
// orchestrator handle whose channel the test drains, and helpers that create the records a call builds on.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lab/agents/inbox.h"
#include "lab/agents/tools/endpoint.h"
#include "lab/store/backtests.h"
#include "lab/store/hypotheses.h"
#include "lab/store/strategies.h"
#include "lab/store/tasks.h"
#include "fixtures/reads.h"
#include "lab_found_fixture.h"
#include "support/await.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {

// Gives a tool test one running lab and a way to ask a tool and look at what it left in the store.
// SetUp puts the manual clock into the store and plants mission M-001 and session SES-0001, which
// the later helpers use as their default session. The record helpers add tasks, hypotheses,
// strategy versions and backtests through the store's own inserts, while missions, sessions and
// experiments are planted as plain rows. A call then goes through the JSON-RPC handler as a
// tools/call request and comes back as an Answer. The readers at the end fetch rows afresh, so a
// test compares the state before and after a call.
class LabToolsTest : public ::testing::Test {
protected:
    // LabWorkerToolsTest calls this first and then adds its own clocks and worker state, so what
    // is set here must not depend on a worker.
    void SetUp() override {
        // The clock goes in before a test creates records, so that what the store stamps from its
        // clock follows advance().
        lab_.store()->clock = store_clock_;
        mission("M-001", "Edge", "[\"SPY\"]");
        session("SES-0001", "One", "M-001");
    }

    // A mission with the holdout frozen at 2024-05-01, and a running session of a mission.
    void mission(std::string const& id, std::string const& name, std::string const& markets,
                 std::string const& at = "2025-01-01T00:00:00.000Z") {
        // The markets text goes into the column as given, so the caller passes a JSON array
        // already written as text, as SetUp does with ["SPY"].
        lab_.plant("missions", {{"id", id}, {"name", name}, {"objective", "obj"}, {"markets", markets},
                                {"objectives", "[]"}, {"holdout_start", "2024-05-01"}, {"definition", "{}"},
                                {"created_at", at}, {"updated_at", at}});
    }
    void session(std::string const& id, std::string const& name, std::string const& mission,
                 std::string const& at = "2025-01-01T00:00:00.000Z") {
        // The duration stands here twice, as the label 1h and as 3600 seconds; change both
        // together.
        lab_.plant("sessions", {{"id", id}, {"name", name}, {"mission_id", mission}, {"duration", "1h"},
                                {"duration_secs", 3600}, {"status", "running"}, {"created_at", at}, {"model", "m"},
                                {"claude_mode", "subscription"}, {"active_manager", "chief"}, {"updated_at", at}});
    }

    struct Answer {
        bool error = false;
        std::string text;
        // Parses on each call and throws when the text is not JSON, so look at `error` first where
        // a tool may answer in prose.
        nlohmann::json value() const { return nlohmann::json::parse(text); }
    };

    // The profiles and the budget are the same whatever agent is named. A test that needs a
    // narrower run changes the returned context and hands it to the first form of call().
    static std::shared_ptr<LabRunContext> run_of(std::string agent, std::string task = "",
                                                      std::string session = "SES-0001") {
        auto run = std::make_shared<LabRunContext>();
        run->agent_id = std::move(agent);
        run->profiles = {"data", "analysis", "hypothesis", "critic", "manage", "chief", "backtest", "audit"};
        run->budget = 1000;
        run->task_id = std::move(task);
        run->session_id = std::move(session);
        return run;
    }

    Answer call(std::shared_ptr<LabRunContext> run, std::string tool, nlohmann::json args) {
        nlohmann::json request{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", {{"name", std::move(tool)}, {"arguments", std::move(args)}}}};
        // The handler is a coroutine; await drives it to its end on the lab's app, so the tool's
        // answer is there when this line is done.
        auto answer = orvo::test::await(lab_.app(), tools::handle_request(std::move(request), lab_.app(), std::move(run)));
        EXPECT_TRUE(answer);
        // With no answer the expectation has already failed; an error with empty text lets the
        // test run on without reading a missing value.
        if (!answer) return {true, ""};
        // A tool's refusal is read from isError inside the result, and an absent isError counts as
        // success. A reply without a result gives null here, and value() on null throws.
        auto result = nlohmann::json::parse(*answer)["result"];
        return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
    }
    // Runs in SES-0001, the default of run_of; for another session build the run with run_of and
    // use the form above.
    Answer call(std::string agent, std::string task, std::string tool, nlohmann::json args) {
        return call(run_of(std::move(agent), std::move(task)), std::move(tool), std::move(args));
    }

    // Registers the orchestrator's handle; the signals sent later queue on the returned channel.
    std::shared_ptr<inbox::OrchestratorQueue> orchestrator() {
        // The handle and the caller share this one channel. Call this before the tool whose
        // signals are wanted.
        auto channel = std::make_shared<inbox::OrchestratorQueue>();
        lab_.app().state().manage(std::make_shared<inbox::OrchestratorHandle>(channel));
        return channel;
    }
    static std::vector<inbox::Signal> drain(inbox::OrchestratorQueue& channel) {
        std::vector<inbox::Signal> out;
        // try_pop does not wait, so the loop ends at the first empty read and a signal sent later
        // needs another drain. Messages of other types are popped too and dropped: a signal,
        // another message and a signal give two entries and an empty channel.
        while (auto message = channel.try_pop())
            if (auto* signal = std::get_if<inbox::Signal>(&*message)) out.push_back(std::move(*signal));
        return out;
    }

    std::string task(std::string agent, store::TaskKind kind, Refs refs = {}, std::string session = "SES-0001",
                     std::int64_t cycle = 1, std::optional<std::string> parent = std::nullopt) {
        store::NewTask t;
        t.agent_id = std::move(agent);
        t.title = fmt::format("{} task", store::kind_text(kind));
        t.instructions = "i";
        // An empty session leaves the field unset instead of storing an empty id, which is how a
        // test makes a task outside a session.
        if (!session.empty()) t.session_id = std::move(session);
        t.parent_id = std::move(parent);
        t.refs = std::move(refs);
        t.cycle = cycle;
        t.kind = kind;
        auto made = store::insert_task(*lab_.store(), std::move(t));
        // The streamed text is built only when the expectation fails, so error() is not touched on
        // a successful insert.
        EXPECT_TRUE(made) << made.error().fmt();
        // A failed insert answers an empty id after marking the test failed.
        return made ? made->id : "";
    }
    // A strategy "Breakout" with one version of the spec; answers the version id.
    std::string strategy_version(nlohmann::json spec) {
        store::NewStrategyVersion v;
        v.spec = std::move(spec);
        // The hash is fixed and not derived from the spec, so two versions made here carry the
        // same hash even when their specs differ.
        v.spec_hash = "abc123";
        v.provenance = {{"entry", "close > max20", "desk", "flows", "trend", {}, "none", std::nullopt}};
        v.change_note = "first";
        v.created_by = "cqro";
        auto made = store::insert_strategy(*lab_.store(), {.name = "Breakout", .created_by = "cqro", .version = v});
        EXPECT_TRUE(made) << made.error().fmt();
        // This is the id of the version, not of the strategy that holds it; freezing and backtests
        // take the version id.
        return made->version.id;
    }
    // An audit task of `agent` that cites a final_holdout backtest of a frozen strategy version: the one kind of
    // task whose auditor may read the mission's holdout.
    std::string final_holdout_audit_task(std::string agent) {
        // Made ahead of the block below, because strategy_version takes the store for itself.
        auto version = strategy_version({{"name", "Breakout"}});
        Refs refs;
        {
            // One hold covers the freeze and the insert, and the braces end it before task() takes
            // the store again. The version is frozen first, so the backtest is recorded against a
            // frozen one.
            auto store = lab_.store();
            EXPECT_TRUE(store::freeze_strategy_version(*store, version));
            auto made = store::insert_backtest(*store, {.strategy_version_id = version, .session_id = "SES-0001",
                                                        .mode = store::BacktestMode::FinalHoldout, .objective = "o"});
            EXPECT_TRUE(made) << made.error();
            // Without a backtest the task is still created but cites none; the failed expectation
            // above tells why.
            if (made) refs.backtest_id = made->id;
        }
        return task(std::move(agent), store::TaskKind::Audit, refs);
    }
    // A finished experiment of the agent in the session ("" for none).
    void experiment(std::string const& id, std::string const& agent, std::string const& session = "SES-0001",
                    std::string const& status = "done") {
        // The error column follows the status: "failed" gets the text "bad data", and other
        // statuses get null. An empty session becomes null too, not an empty string.
        lab_.plant("experiments",
                   {{"id", id}, {"session_id", session.empty() ? store::Value::null() : store::Value::of(session)},
                    {"agent_id", agent}, {"kind", "event_study"}, {"params", "{}"}, {"status", status},
                    {"error", status == "failed" ? store::Value::of(std::string("bad data")) : store::Value::null()},
                    {"created_at", "2025-01-01T00:00:00.000Z"}});
    }
    store::Hypothesis hypothesis(std::string author = "sd", std::string critic = "sd-critic",
                                 store::HypothesisStatus status = store::HypothesisStatus::UnderCriticism,
                                 Department department = Department::Technical) {
        store::NewHypothesis h;
        h.session_id = "SES-0001";
        h.author_agent = std::move(author);
        h.critic_agent = std::move(critic);
        h.department = department;
        h.title = "Breakouts persist";
        h.markets = {"SPY"};
        h.signal_name = "breakout";
        h.rationale = "flows";
        h.data_sources = {"massive:daily@v3"};
        h.calculation = "close > max20";
        h.availability = "eod";
        h.expected_use = "entry";
        h.limitations = {"thin"};
        h.test_design = "walk-forward";
        // The status is set on insert, so a test can begin at a given stage without playing the
        // earlier ones.
        h.status = status;
        auto made = store::insert_hypothesis(*lab_.store(), h);
        EXPECT_TRUE(made) << made.error().fmt();
        return *made;
    }
    // The hypothesis that hypothesis() returns is a value from the time of the insert; use this to
    // see what a tool wrote since.
    store::Hypothesis reload(std::string const& id) {
        auto found = store::get_hypothesis(*lab_.store(), id);
        EXPECT_TRUE(found);
        return *found;
    }
    // Every row of the tables the tools write, with the id counters: equal before and after a refused call.
    std::string snapshot() {
        // One hold for all the reads below, so the parts of the text belong to the same state of
        // the store.
        auto store = lab_.store();
        std::string out;
        // Lists chosen columns, so a change to another one, such as the title, does not show in
        // the comparison.
        out += read::joined(*store, "hypotheses",
                            {"id", "status", "revision", "updated_at", "final_verdict", "critic_statement", "author_statement"},
                            {}, "", "|", "") + "\n";
        out += read::joined(*store, "objections", {"id", "status", "resolved_by", "updated_at"}, {}, "", "|", "") + "\n";
        out += read::joined(*store, "strategy_versions", {"id", "frozen", "frozen_at"}, {}, "", "|", "") + "\n";
        // The counters are included because an id drawn by a refused call would move them even if
        // no row stayed behind.
        out += read::joined(*store, "counters", {"name", "value"}, {}, "=", "|") + "\n";
        // These tables are compared by row count alone: an added task shows, an edit of an
        // existing task does not.
        for (auto table : {store::Ident("reviews"), store::Ident("decisions"), store::Ident("kb_entries"),
                           store::Ident("tasks"), store::Ident("agents"), store::Ident("meta")})
            out += std::to_string(read::count(*store, table)) + "\n";
        return out;
    }
    std::vector<std::string> event_titles(std::string const& kind) {
        std::vector<std::string> titles;
        // A null title becomes an empty string, so the list has one entry for each event found.
        for (auto const& row : read::rows(*lab_.store(), "events", {"title"}, {{"kind", kind}}))
            titles.push_back(row[0].value_or(""));
        return titles;
    }
    nlohmann::json last_detail(std::string const& kind) {
        auto details = read::rows(*lab_.store(), "events", {"detail"}, {{"kind", kind}});
        // Takes the last row in the order the read gives. With no event of the kind, or a null
        // detail, the parse gets empty text and throws, which fails the test.
        return nlohmann::json::parse(details.empty() ? "" : details.back()[0].value_or(""));
    }

    // Moves the store's clock alone; the worker fixture's clock_ and steady_ are separate and stay
    // where they are.
    void advance(std::chrono::milliseconds by) { store_clock_->advance(by); }
    std::chrono::system_clock::time_point now() const { return store_clock_->wall(); }

    RunningLab lab_;
    std::shared_ptr<orvo::test::ManualClock> store_clock_ = std::make_shared<orvo::test::ManualClock>(fixed_time());
};

}  // namespace orvo::lab::test
