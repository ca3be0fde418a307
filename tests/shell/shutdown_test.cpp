// The exit sequence: the registered steps in their order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "core/startup_hooks.h"
#include "lib/shutdown.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/processes.h"

namespace orvo {
namespace {

// Each case gets its own app and callbacks that only append their name, so the vector compared at
// the end is the call order itself.
TEST(ShellExit, RunsTheRegisteredStepsInOrder) {
    struct Case {
        std::string_view name;
        bool lab;
        // Empty means there is no orchestrator: cancel is still called, but workers and session
        // are skipped. Zero means there is one with nothing in flight: all six steps run, yet
        // nothing is logged.
        std::optional<std::size_t> runs;
        std::vector<std::string> steps;
        bool reported;
    };
    Case const cases[] = {
        {"nothing of the lab", false, std::nullopt, {"wake", "chat"}, false},
        {"lab without orchestrator", true, std::nullopt, {"wake", "cancel", "db", "chat"}, false},
        {"lab with three runs", true, 3, {"wake", "cancel", "workers", "session", "db", "chat"}, true},
        {"lab with none in flight", true, 0, {"wake", "cancel", "workers", "session", "db", "chat"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t({.run_setup = false});
        std::vector<std::string> steps;
        auto exit = std::make_shared<core::ExitSteps>();
        exit->stop_wake_listener = [&] { steps.push_back("wake"); };
        exit->lab_started = [&] { return c.lab; };
        exit->cancel_agent_runs = [&] { steps.push_back("cancel"); return c.runs; };
        exit->end_workers = [&] { steps.push_back("workers"); };
        exit->checkpoint_session = [&] { steps.push_back("session"); };
        exit->checkpoint_database = [&] { steps.push_back("db"); };
        exit->stop_chat_sessions = [&] { steps.push_back("chat"); };
        t.app().state().manage(exit);
        std::vector<std::string> infos;
        {
            // The messages are copied out while the capture still exists, because the checks run
            // after its scope has closed.
            test::LogCapture log;
            lib::on_exit(t.app());
            infos = log.messages(log::Level::Info);
        }
        EXPECT_EQ(steps, c.steps);
        // The count is exact, so any further Info line during the exit fails the case too.
        EXPECT_EQ(infos.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(infos[0], "lab: 3 agent run(s) stopped at exit; they resume at the next start");
        }
    }
    test::TestApp bare({.run_setup = false});
    lib::on_exit(bare.app());  // nothing registered: nothing to do
}


// A step that never ends (here: the thread waits for ever) ends the process once its time is up, with the status
// the exit was armed with; steps that end in time move the deadline on, and the process ends by itself.
TEST(ShellExit, AStepPastItsTimeEndsTheProcessWithTheRunsStatus) {
    constexpr char const* flag = "ORVO_TEST_EXIT_STEP";
    // This body runs in two processes: with the variable set it is the child that plays the exit,
    // without it the parent that starts the children and checks their status.
    if (char const* mode = std::getenv(flag)) {
        bool stuck = std::string(mode) == "stuck";
        lib::arm_exit_deadline(7);
        lib::exit_step("a step in time", std::chrono::seconds(30));
        // In the stuck case 200 ms must replace the first step's 30 s. If the earlier deadline
        // stayed, the child would outlast the parent's 20 s and no status would come back.
        lib::exit_step("the last step", stuck ? std::chrono::milliseconds(200) : std::chrono::seconds(30));
        // pause() returns after a handled signal, so the loop keeps the thread stuck.
        if (stuck)
            for (;;) ::pause();
        // Ending here keeps the child from falling through to the parent's part and starting
        // children itself.
        std::exit(0);
    }
    struct Case {
        char const* mode;
        int status;
    };
    for (auto const& c : {Case{"stuck", 7}, Case{"done", 0}}) {
        SCOPED_TRACE(c.mode);
        // The name must stay equal to this test's suite and name, or the child would not reach the
        // branch above.
        auto status = test::run_self_until_exit("ShellExit.AStepPastItsTimeEndsTheProcessWithTheRunsStatus", flag,
                                                c.mode, std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "the process was still there, or a signal ended it";
        EXPECT_EQ(*status, c.status);
    }
}

}  // namespace
}  // namespace orvo
