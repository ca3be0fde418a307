// The session commands: the start's argument and its refusals in their order, and pause, resume and stop
// answered through the real loop.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "lab/orchestrator/commands.h"
#include "lab/orchestrator/orchestrator.h"
#include "lab/store/session_record.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "../lab_found_fixture.h"
#include "support/processes.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator;
namespace asio = boost::asio;

// Drives the session commands as a caller would and checks the code and text of each answer. A
// command is a coroutine, so keep() and run_now() turn it into a plain blocking call on an
// io_context of its own. Start requests are parsed from JSON and put to start_session without a
// loop, while pause, resume and stop travel as requests over the orchestrator's channel. The
// fixture supplies a launcher and a probe that does nothing, so attempts end, or stay open, as the
// test decides. Tests that need the loop must start it themselves.
asio::awaitable<void> keep(asio::awaitable<SessionAnswer> task, std::optional<SessionAnswer>* answer) {
    auto a = co_await std::move(task);
    *answer = std::move(a);
}

// Blocks the calling thread until the coroutine has ended, so whatever must answer it has to run
// on another thread.
SessionAnswer run_now(asio::awaitable<SessionAnswer> task) {
    asio::io_context io;
    std::optional<SessionAnswer> answer;
    // keep() writes through a pointer to this frame's `answer`, which stays valid because run()
    // below returns before the frame ends.
    asio::co_spawn(io, keep(std::move(task), &answer), asio::detached);
    io.run();
    // The answer stays empty when the coroutine throws, since detached discards the exception; the
    // code "none" then shows up in the failed comparison.
    return answer ? std::move(*answer) : SessionAnswer(AppError::coded("none", "the task ended without an answer"));
}

TEST(SessionStartInput, ObjectAndArrayFormsAndRefusals) {
    // An unknown key is ignored and a null name counts as not given, so neither stops the start.
    auto read = read_start_input(nlohmann::json::parse(
        R"({"missionId":"selftest","duration":"25h","name":null,"testDurationSecs":120,"extra":1})"));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->mission_id, "selftest");
    EXPECT_EQ(read->duration, store::SessionLength::TwentyFiveHours);
    EXPECT_EQ(read->name, std::nullopt);
    EXPECT_EQ(read->test_duration_secs, 120);
    // The array form goes by position, with the name third and the billing consent fourth. All
    // five places are needed: the two-element array below is refused.
    auto array = read_start_input(nlohmann::json::parse(R"(["mission-001","5d","Name",true,null])"));
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(array->name, "Name");
    EXPECT_EQ(array->confirm_api_billing, true);
    // In order: no mission, an unknown duration, a fraction where an integer is needed, an array
    // that is too short, and a bare string.
    for (auto const* bad : {R"({"duration":"1h"})", R"({"missionId":"m","duration":"2h"})",
                            R"({"missionId":"m","duration":"1h","testDurationSecs":1.5})", R"(["m","1h"])", R"("m")"})
        EXPECT_FALSE(read_start_input(nlohmann::json::parse(bad))) << bad;
    // The number is 2^63, one more than the largest i64. It must be refused by name and not wrap
    // round to a negative duration, which the range check would report differently.
    auto huge = read_start_input(
        nlohmann::json::parse(R"({"missionId":"selftest","duration":"1h","testDurationSecs":9223372036854775808})"));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "invalid value: integer `9223372036854775808`, expected i64");
}

// Attempts that never end.
class IdleLauncher : public Launcher {
public:
    void launch(App&, runner::AttemptSpec, std::shared_ptr<RunHandle>, runner::RunFinishedSender) override {}
};

// Attempts that end at once as completed, but for a report, which never ends: a plan a cycle launches between the
// resume and the stop does not hold the wrap-up back for its grace.
class ReportHoldingLauncher : public Launcher {
public:
    void launch(App&, runner::AttemptSpec spec, std::shared_ptr<RunHandle>, runner::RunFinishedSender send) override {
        // Returning without a send leaves the report task running, and that is the state
        // ControlThroughTheRealLoop waits for before its second stop.
        if (spec.task.kind == store::TaskKind::Report) return;
        (void)send(runner::RunFinished{spec.task.id, std::nullopt,
                                       runner::outcome::Finished{"Done.", "completed", std::nullopt}});
    }
};

class SessionCommands : public ::testing::Test {
protected:
    // Loads the agents from the source tree and sets up services and settings, but starts no loop.
    SessionCommands() : lab_(std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "agents") {
        lab_.plant("missions", {{"id", "mission-001"}, {"name", "Mission"}, {"objective", "obj"}, {"markets", "[]"},
                                {"objectives", "[]"}, {"holdout_start", nullptr}, {"definition", "{}"},
                                {"created_at", "x"}, {"updated_at", "x"}});
        auto services = std::make_shared<Services>();
        // An empty probe, so the connection state in these tests is what the settings say.
        services->probe = [](App&, ProbeKind) {};
        services->launcher = std::make_shared<IdleLauncher>();
        lab_.app().state().manage(services);
        storage::AppPaths paths;
        // The data directory lies under the test app's own root, so settings written here stay out
        // of the user's. It is created before init gets the paths.
        paths.data_dir = lab_.test_app().root() / "data";
        std::filesystem::create_directories(paths.data_dir);
        orvo::settings::init(lab_.app(), paths);
        lab_.app().state().manage(std::make_shared<storage::AppPaths>(paths));
    }
    void start_orchestrator() {
        channel_ = std::make_shared<OrchestratorQueue>();
        // The handle that requests look up and the loop that answers them must share this channel,
        // so it is registered before the loop starts.
        lab_.app().state().manage(std::make_shared<OrchestratorHandle>(channel_));
        start_loop(lab_.app(), channel_);
    }
    void claude_mode(ClaudeMode mode) {
        // The mode stays set for the rest of the test; later starts see the last one chosen.
        ASSERT_TRUE(orvo::settings::update(lab_.app(), [mode](orvo::Settings& s) { s.claude.mode = mode; }));
    }
    SessionAnswer start(std::string const& json) {
        auto input = read_start_input(nlohmann::json::parse(json));
        EXPECT_TRUE(input) << input.error().text();
        return run_now(start_session(lab_.app(), *input));
    }
    void expect_refused(SessionAnswer const& answer, std::string_view code, std::string_view text) {
        // ASSERT leaves only this helper, and does so before error() is read on a successful
        // answer. The calling test goes on.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code(), code);
        EXPECT_EQ(answer.error().text(), text);
    }
    // The id is fixed, so call this once in a test; callers differ in the status alone.
    std::string add_session(std::string const& status) {
        lab_.plant("sessions", {{"id", "SES-0007"}, {"name", "S"}, {"mission_id", "mission-001"}, {"duration", "1h"},
                                {"duration_secs", 3600}, {"status", status}, {"created_at", "x"}, {"model", "m"},
                                {"claude_mode", "subscription"}, {"active_manager", "cqro"}, {"updated_at", "x"},
                                {"started_at", "2025-01-01T00:00:00.000Z"}});
        return "SES-0007";
    }

    RunningLab lab_;
    std::shared_ptr<OrchestratorQueue> channel_;
};

// No loop runs here, yet the answers are specific and not "not_ready", so these checks come before
// the loop is needed. Each step clears the cause of an earlier refusal, which lets the next one
// show.
TEST_F(SessionCommands, StartRefusalsComeInTheirOrder) {
    constexpr std::string_view range = "testDurationSecs must be between 60 and 3600 seconds.";
    // 59 and 3601 lie just outside the range at each end.
    expect_refused(start(R"({"missionId":"selftest","duration":"1h","testDurationSecs":59})"), "invalid_input", range);
    expect_refused(start(R"({"missionId":"selftest","duration":"1h","testDurationSecs":3601})"), "invalid_input", range);
    // Another mission is refused before its range is read.
    expect_refused(start(R"({"missionId":"mission-001","duration":"1h","testDurationSecs":5})"), "invalid_input",
                   "testDurationSecs is only accepted for the infrastructure self-test mission.");
    // An unknown mission before the Claude connection is looked at.
    expect_refused(start(R"({"missionId":"mission-404","duration":"1h"})"), "not_found", "Mission mission-404 was not found");
    // The first start with a known mission and no test duration, so it gets as far as the Claude
    // mode, which is still unset.
    expect_refused(start(R"({"missionId":"mission-001","duration":"1h"})"), "not_connected",
                   "Claude is not connected — open Settings → Claude and sign in with your subscription.");
    claude_mode(ClaudeMode::ApiKey);
    // The request leaves out confirmApiBilling, and a missing consent counts as none.
    expect_refused(start(R"({"missionId":"mission-001","duration":"1h"})"), "api_mode_requires_consent",
                   "Orvo is connected with an Anthropic API key, so a research session would be billed per token. "
                   "Confirm API billing to start it, or switch Claude to your subscription.");
    claude_mode(ClaudeMode::Credits);
    expect_refused(start(R"({"missionId":"mission-001","duration":"1h"})"), "credits_not_supported",
                   "Research sessions run for hours and can't use Orvo credits. Switch Claude to your subscription or "
                   "an API key.");
    // The active session is checked first, in the credits mode and without a connection alike.
    add_session("paused");
    // Without a session these modes gave "credits_not_supported" and "not_connected" above; the
    // same start now answers "session_active", which shows that check comes before both.
    for (auto mode : {ClaudeMode::Credits, ClaudeMode::None}) {
        claude_mode(mode);
        expect_refused(start(R"({"missionId":"mission-001","duration":"1h","confirmApiBilling":true})"), "session_active",
                       "Session SES-0007 is still paused — only one research session can run at a time.");
    }
}

TEST_F(SessionCommands, WithoutALoopCommandsAreNotReady) {
    constexpr std::string_view text = "The research orchestrator is not running, so sessions can't be started or changed.";
    // One text covers three causes: no handle registered, a request dropped unanswered, and a
    // closed channel.
    expect_refused(run_now(request(lab_.app(), PauseRequest{"SES-0001"})), "not_ready", text);
    // A closed channel, and a request dropped without an answer.
    auto channel = std::make_shared<OrchestratorQueue>();
    lab_.app().state().manage(std::make_shared<OrchestratorHandle>(channel));
    // A second thread is needed because run_now blocks this one. It polls, since the request
    // reaches the channel only after the thread has started, and the popped value dies at the end
    // of the expression.
    std::thread dropper([channel] {
        // The request is dropped here, answer and all.
        orvo::test::eventually([&] { return channel->try_pop().has_value(); });
    });
    expect_refused(run_now(request(lab_.app(), PauseRequest{"SES-0001"})), "not_ready", text);
    dropper.join();
    // Closed after the join, so the dropper is done with the channel and this last refusal comes
    // from the closing alone.
    channel->close_and_clear();
    expect_refused(run_now(request(lab_.app(), PauseRequest{"SES-0001"})), "not_ready", text);
}

TEST_F(SessionCommands, ControlThroughTheRealLoop) {
    // Swapped in before the loop starts, so that nothing is launched with the idle launcher, whose
    // attempts would hold up the wrap-up.
    lab_.app().state().try_get<Services>()->launcher = std::make_shared<ReportHoldingLauncher>();
    start_orchestrator();
    // Starting from paused makes pause the wrong command and resume the right one, so both a
    // refusal and a change are seen at once.
    auto id = add_session("paused");
    auto ask = [&](SessionCommand command) { return run_now(request(lab_.app(), std::move(command))); };
    expect_refused(ask(PauseRequest{id}), "invalid_state", "Session SES-0007 is paused and can't be paused.");
    auto resumed = ask(ResumeRequest{id});
    ASSERT_TRUE(resumed) << resumed.error().text();
    EXPECT_EQ(resumed->status, store::SessionStatus::Running);
    expect_refused(ask(ResumeRequest{id}), "invalid_state", "Session SES-0007 is running, not paused.");
    auto stopping = ask(StopRequest{id});
    ASSERT_TRUE(stopping) << stopping.error().text();
    // Stop answers while the wrap-up is still to come, so the status is stopping and not yet
    // completed.
    EXPECT_EQ(stopping->status, store::SessionStatus::Stopping);
    // Once the wrap-up's report task runs, a second stop changes nothing and answers the session as it is.
    ASSERT_TRUE(orvo::test::eventually(
        [&] { return read::count(*lab_.store(), "tasks", {{"kind", "report"}, {"status", "running"}}) == 1; },
        std::chrono::seconds(20)));
    // Called on the spot, so the store guard is released before the reads and the request that
    // follow.
    auto before = [&] {
        auto guard = lab_.store();
        return store::write_session(**store::get_session(*guard, id)).dump();
    }();
    // Counted before the second stop: an equal count afterwards shows that it recorded no further
    // event.
    auto events = read::count(*lab_.store(), "events");
    auto again = ask(StopRequest{id});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(store::write_session(*again).dump(), before);
    EXPECT_EQ(read::count(*lab_.store(), "events"), events);
    expect_refused(ask(PauseRequest{id}), "invalid_state", "Session SES-0007 is stopping and can't be paused.");
    // Ids are matched as given, without trimming: the leading space makes this another id, and the
    // text shows it as a double space.
    expect_refused(ask(PauseRequest{" SES-0007"}), "not_found", "Session  SES-0007 was not found");
    // The held report keeps the wrap-up from finishing, so the end is written straight into the
    // row to reach the refusal for an ended session.
    lab_.update("sessions", "SES-0007", {{"status", "completed"}});
    expect_refused(ask(StopRequest{id}), "invalid_state", "Session SES-0007 has already ended (completed).");
}

}  // namespace
}  // namespace orvo::lab::test
