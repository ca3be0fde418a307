// Every read-only lab command's answer on one seeded lab.db, held byte for byte to a golden file per command.
// The page's unit tests load the same files and check them against the page's declared types, so a field that
// changes name, type or shape on either side fails a test. ORVO_UPDATE_GOLDEN=1 writes the files afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/sessions.h"
#include "lab/store/events.h"
#include "lab/store/experiments.h"
#include "lab/store/hypotheses.h"
#include "lab/store/kb.h"
#include "lab/store/strategies.h"
#include "../lab_found_fixture.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The macro has to expand to a path string. hold() reads its expected files from this folder and
// writes them there on an update run.
std::filesystem::path const golden_dir = ORVO_ANSWERS_GOLDEN;

// Binary mode brings the bytes through untranslated, which the byte-for-byte comparison needs. A
// file that can't be opened gives an empty string and no error, so hold() checks that its file
// exists before calling this.
std::string read_all(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void replace_all(std::string& text, std::string const& from, std::string const& to) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // searched text is not replaced again. The searched text must not be empty: an empty string is
    // found at every position and the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Construction fixes the clock and seeds the store, then the test body sends each command through
// hold(). The ids seed() saves are the only link between the seeded rows and the detail commands.
class LabCommandAnswers : public ::testing::Test {
protected:
    LabCommandAnswers() {
        // The clock has to be in place before seed() runs, because the seeded rows take their
        // times from it and those times end up in the golden files.
        lab_.store()->clock = std::make_shared<orvo::test::ManualClock>(commands_time());
        seed();
    }

    // Each insert uses ids made by an earlier one: the session comes first, the task before the
    // event and the backtest, the experiment before the hypothesis. The work sits in a void
    // function because ASSERT_ can't be used in a constructor; a fatal failure here during
    // construction keeps the test body from running.
    void seed() {
        auto guard = lab_.store();
        auto& s = *guard;
        store::NewSession session;
        session.name = "Morning research";
        session.mission_id = "mission-001";
        session.duration_secs = 3600;
        session.status = store::SessionStatus::Stopped;
        session.model = "claude-sonnet";
        session.active_manager = "cqro";
        auto made_session = store::create_session(s, session);
        ASSERT_TRUE(made_session) << made_session.error().fmt();
        session_id_ = made_session->id;

        store::NewTask t;
        t.agent_id = "trend";
        t.title = "Scan the breadth data";
        t.instructions = "Look for divergences.";
        t.session_id = session_id_;
        auto task = store::insert_task(s, std::move(t));
        ASSERT_TRUE(task) << task.error().fmt();

        auto e = events::NewEvent::of("task_created", "Task created");
        e.agent_id = "cqro";
        e.session_id = session_id_;
        e.detail = json{{"taskId", task->id}};
        auto event = store::insert_event(s, std::move(e));
        ASSERT_TRUE(event) << event.error().fmt();

        store::NewExperiment x;
        x.kind = "scan";
        x.agent_id = "trend";
        x.session_id = session_id_;
        x.purpose = "Breadth divergence scan";
        x.params = {{"window", 20}};
        auto experiment = store::insert_experiment(s, std::move(x));
        ASSERT_TRUE(experiment) << experiment.error().fmt();
        experiment_id_ = experiment->id;

        store::NewHypothesis h;
        h.session_id = session_id_;
        h.author_agent = "trend";
        h.critic_agent = "critic";
        h.department = Department::Technical;
        h.title = "Breakouts on rising breadth follow through";
        h.markets = {"SPY", "QQQ"};
        h.signal_name = "breadth_breakout";
        h.rationale = "Flows follow breakouts that breadth confirms.";
        h.data_sources = {"massive"};
        h.calculation = "close > high_20 and breadth_10 > 0.6";
        h.availability = "At the close";
        h.expected_use = "Entry filter";
        h.limitations = {"Few signals before 2010", "Breadth is survivor-biased"};
        h.test_design = "Walk-forward over 2010-2024";
        // The evidence cites the experiment by its id, so this insert has to stay below the one
        // that fills experiment_id_.
        h.evidence = {{.experiment_id = experiment_id_, .claim = "Divergences precede 60% of breakouts"}};
        auto hypothesis = store::insert_hypothesis(s, std::move(h));
        ASSERT_TRUE(hypothesis) << hypothesis.error().fmt();
        hypothesis_id_ = hypothesis->id;

        store::NewKbEntry kb;
        kb.title = "Breadth leads price";
        kb.body = "Seen in three scans.";
        kb.agent_id = "trend";
        kb.session_id = session_id_;
        kb.kind = store::KbKind::Discovery;
        auto entry = store::insert_kb_entry(s, std::move(kb));
        ASSERT_TRUE(entry) << entry.error().fmt();

        store::NewStrategyVersion v;
        v.spec = {{"schema", "mivor.strategy/1"}, {"name", "Breakout"}};
        v.spec_hash = "abc";
        v.change_note = "first";
        v.created_by = "cqro";
        auto strategy = store::insert_strategy(s, {.name = "Breakout", .created_by = "cqro", .version = v});
        ASSERT_TRUE(strategy) << strategy.error().fmt();
        // One insert yields both a strategy and its first version. The backtest is tied to the
        // version's id, while lab_strategy is asked for the strategy's id, so both are needed.
        strategy_id_ = strategy->strategy.id;
        auto bt = store::insert_backtest(s, {.strategy_version_id = strategy->version.id, .task_id = task->id,
                                             .costs = {{"slippageBps", 2}, {"commission", 1}}});
        ASSERT_TRUE(bt) << bt.error();
        backtest_id_ = bt->id;
        // An output stream doesn't create folders; without this line the write below would fail
        // without a word.
        std::filesystem::create_directories(lab_.state().paths.artifacts / backtest_id_);
        // The worker's results file of another run, named for this one.
        auto results = ordered_json::parse(read_all(ORVO_WORKER_RESULTS));
        results["id"] = backtest_id_;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a command can look for the file. ordered_json keeps the worker's own key order in
        // what is written.
        std::ofstream(lab_.state().paths.artifacts / backtest_id_ / "results.json", std::ios::binary) << results.dump();
    }

    // The answer as the core wrote it, with the lab's temporary folder named the same way on every run.
    std::string answer_text(std::string_view command, json args) {
        // The function returns a value, which rules out ASSERT_, so a refused command is recorded
        // as a failure and its text is still parsed below.
        auto answer = lab_.test_app().call(command, std::move(args));
        EXPECT_TRUE(answer.ok()) << command << ": " << answer.message();
        // Parsing into ordered_json keeps the keys in the order they were sent; plain json would
        // sort them and hide a change of order. Indenting by two makes a golden file's differences
        // readable line by line.
        auto text = ordered_json::parse(answer.text).dump(2) + "\n";
        // With a home of /tmp/a, the path /tmp/a/f becomes <lab home>/f. Without this the text
        // would differ on each run that gets another folder.
        replace_all(text, lab_.state().paths.home.string(), "<lab home>");
        return text;
    }

    void hold(std::string const& name, std::string_view command, json args = json::object()) {
        SCOPED_TRACE(name);
        auto text = answer_text(command, std::move(args));
        auto file = golden_dir / (name + ".json");
        // Only the variable's presence counts, so an empty value or 0 also turns on writing. The
        // early return skips the comparison, so an update run can't report a changed answer.
        if (std::getenv("ORVO_UPDATE_GOLDEN")) {
            std::filesystem::create_directories(golden_dir);
            std::ofstream(file, std::ios::binary) << text;
            return;
        }
        // ASSERT_ leaves only this call of hold(), so the commands after a missing file are still
        // compared in the same run.
        ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing; run with ORVO_UPDATE_GOLDEN=1";
        EXPECT_EQ(text, read_all(file)) << "the answer of " << command << " changed; the page reads " << file;
    }

    // Members are built in declaration order and destroyed in reverse, so both environment
    // settings are made before the lab is constructed and last until it is gone. Moving them below
    // lab_ would let the machine's own values reach its startup.
    ScopedEnv massive_{"MASSIVE_API_KEY", std::nullopt};
    ScopedEnv fred_{"FRED_API_KEY", std::nullopt};
    RunningLab lab_;
    std::string session_id_, experiment_id_, hypothesis_id_, strategy_id_, backtest_id_;
};

// The file name is the command's: the page's test maps each file to that command's declared result type.
TEST_F(LabCommandAnswers, EveryReadCommandAnswersAsItsGoldenFile) {
    hold("lab_snapshot", "lab_snapshot");
    hold("lab_agents", "lab_agents");
    hold("lab_missions", "lab_missions");
    hold("lab_sessions", "lab_sessions", {{"limit", 10}});
    hold("lab_session", "lab_session", {{"id", session_id_}});
    // The query key is required even when nothing is filtered, hence the empty object.
    hold("lab_events", "lab_events", {{"query", json::object()}});
    hold("lab_tasks", "lab_tasks", {{"query", json::object()}});
    hold("lab_hypotheses", "lab_hypotheses", {{"query", {{"limit", 10}}}});
    hold("lab_hypothesis", "lab_hypothesis", {{"id", hypothesis_id_}});
    hold("lab_kb", "lab_kb", {{"query", {{"limit", 10}}}});
    hold("lab_experiments", "lab_experiments", {{"query", {{"limit", 10}}}});
    hold("lab_experiment", "lab_experiment", {{"id", experiment_id_}});
    hold("lab_strategies", "lab_strategies");
    hold("lab_strategy", "lab_strategy", {{"id", strategy_id_}});
    hold("lab_backtests", "lab_backtests", {{"query", {{"limit", 10}}}});
    hold("lab_backtest", "lab_backtest", {{"id", backtest_id_}});
    // The id must be that of the folder seed() wrote results.json into.
    hold("lab_backtest_results", "lab_backtest_results", {{"id", backtest_id_}});
    hold("lab_data_status", "lab_data_status");
    hold("lab_data_syncs", "lab_data_syncs", {{"limit", 10}});
    hold("lab_runtime_status", "lab_runtime_status");
    hold("lab_indicator_status", "lab_indicator_status");
}

}  // namespace
}  // namespace orvo::lab::test
