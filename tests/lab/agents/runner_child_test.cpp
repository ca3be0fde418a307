/*
 * Starts real shell commands as runner children and checks what their handles report back. The
 * fixture puts short time limits into the app's state before a test starts its child. The test
 * then feeds or closes the child's input or sets its kill flag, drains the stdout queue to its
 * end, and reads the exit value or the last error line.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "lab/agents/runner/child.h"
#include "support/await.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orvo::lab::test {
namespace {

using namespace std::chrono_literals;
using namespace runner;

// Children started through the runner's launch with short limits, read back through their handles.
class ClaudeChildren : public ::testing::Test {
protected:
    void SetUp() override {
        timings_->linger = 500ms;
        timings_->kill_wait = 2s;
        timings_->reader_grace = 300ms;
        app().state().manage(timings_);
    }
    App& app() { return t_.app(); }
    ClaudeChild start(std::string script, claude::ChildEnv env = {{"PATH", "/usr/bin:/bin"}}) {
        auto child = spawn_claude(app(), "/bin/sh", {"-c", std::move(script)}, std::move(env), "/", "test#1");
        EXPECT_TRUE(child) << child.error().text();
        return std::move(child).release_value();
    }
    // Every item until the queue ends.
    std::vector<StdoutItem> drain(ClaudeChild& child) {
        return orvo::test::await(app(), collect(child.stdout_queue));
    }
    static boost::asio::awaitable<std::vector<StdoutItem>> collect(std::shared_ptr<core::async::Queue<StdoutItem>> queue) {
        std::vector<StdoutItem> items;
        for (;;) {
            auto next = queue->pop();
            auto item = co_await std::move(next);
            if (!item)
                co_return items;
            items.push_back(std::move(*item));
        }
    }
    // An overlong line becomes text with its byte count, so it shows up as a mismatch when a test
    // compares lines.
    static std::vector<std::string> lines(std::vector<StdoutItem> const& items) {
        std::vector<std::string> out;
        for (auto const& item : items)
            if (auto const* line = std::get_if<StdoutLine>(&item))
                out.push_back(line->text);
            else
                out.push_back("too long: " + std::to_string(std::get<StdoutTooLong>(item).bytes));
        return out;
    }
    bool ended(ClaudeChild& child, std::chrono::milliseconds limit) {
        return orvo::test::await(app(), child.wait_exit(limit));
    }

    orvo::test::TestApp t_{{.run_setup = false}};
    std::shared_ptr<RunnerTimings> timings_ = std::make_shared<RunnerTimings>();
};

TEST_F(ClaudeChildren, LinesAndTheLastErrorLine) {
    // The byte \377 is not valid UTF-8 and comes back as the replacement character, the carriage
    // return stays, and the unterminated "last" is still delivered. On stderr the blank line is
    // passed over, so the 400 zeros remain the last error line, cut to 300 plus an ellipsis.
    auto child = start("printf 'one\\r\\n\\377 two\\n'; printf '%0400d\\n' 0 >&2; echo '   ' >&2; printf 'last'");
    EXPECT_EQ(lines(drain(child)), (std::vector<std::string>{"one\r\n", "\xEF\xBF\xBD two\n", "last"}));
    ASSERT_TRUE(ended(child, 5s));
    EXPECT_EQ(std::get<Ended>(child.exit->value()).code, 0);
    EXPECT_EQ(child.last_stderr->get(), std::string(300, '0') + "\u2026");
}

TEST_F(ClaudeChildren, TheChildSeesOnlyTheGivenEnvironment) {
    auto env = [&](claude::ChildEnv given) {
        // Run without a shell, because a shell may add variables of its own to what env prints.
        auto child = spawn_claude(app(), "/usr/bin/env", {}, std::move(given), "/", "test#1");
        if (!child) {
            ADD_FAILURE() << child.error().text();
            return std::vector<std::string>{};
        }
        return lines(drain(*child));
    };
    EXPECT_TRUE(env({}).empty());
    EXPECT_EQ(env({{"ONLY", "this"}}), std::vector<std::string>{"ONLY=this\n"});
}

TEST_F(ClaudeChildren, CloseEndsTheInputWhileTheCallerStillHoldsIt) {
    // cat stops only at end of input, so "after" appears only once close_input has reached the
    // child.
    auto child = start("cat; echo after");
    ASSERT_TRUE(child.send_line("hello\n"));
    child.close_input();
    EXPECT_EQ(lines(drain(child)), (std::vector<std::string>{"hello\n", "after\n"}));
    ASSERT_TRUE(ended(child, 5s));
    EXPECT_EQ(std::get<Ended>(child.exit->value()).code, 0);
    EXPECT_FALSE(child.send_line("late\n")) << "the input queue closes with the input";
}

TEST_F(ClaudeChildren, AChildThatLingersAfterItsInputClosedIsEnded) {
    orvo::test::LogCapture logs;
    // exec makes sleep the child itself, and sleep does not read its input, so closing that input
    // alone cannot end it.
    auto child = start("exec sleep 30");
    child.close_input();
    // The clock starts after close_input, so the measured time can fall a little short of the
    // 500ms linger; 400ms leaves room for that.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ended(child, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    EXPECT_FALSE(std::get<Ended>(child.exit->value()).code) << "a killed child has no exit code";
    EXPECT_EQ(logs.count(log_target, log::Level::Warn,
                         "[lab run test#1] Claude Code lingered after its input closed; stopping it"),
              1u);
}

TEST_F(ClaudeChildren, AKillBeforeTheFirstWaitIsKept) {
    auto child = start("exec sleep 30");
    // Set twice and before anyone waits: the repeat does no harm and the request is not lost.
    // sleep would run for 30 seconds, so ending within 3 shows the kill worked.
    child.kill->set();
    child.kill->set();
    ASSERT_TRUE(ended(child, 3s));
    EXPECT_TRUE(drain(child).empty());
}

TEST_F(ClaudeChildren, AGrandchildHoldingThePipesStopsNeitherReaderPastTheGrace) {
    // setsid puts the grandchild outside the child's group, so ending the group leaves it holding both pipes.
    // The grandchild names itself once it has its own session; the child exits only after that.
    orvo::test::TempDir dir;
    auto ready = (dir / "ready").string();
    // The pid is printed before the ready file appears, so it is already in the pipe when the loop
    // ends and the child exits. exec keeps that pid for sleep.
    auto child = start("setsid sh -c 'echo $$; : > " + ready + "; exec sleep 60' & while [ ! -e " + ready +
                       " ]; do :; done; exit 3");
    auto out = lines(drain(child));
    ASSERT_EQ(out.size(), 1u);
    auto grandchild = static_cast<pid_t>(std::stoi(out[0]));
    // A live grandchild still holds the pipes, so draining ended through the reader grace and not
    // at end of file.
    EXPECT_FALSE(orvo::test::process_gone(grandchild)) << "the readers waited for the grandchild to end";
    ::kill(grandchild, SIGKILL);
    EXPECT_EQ(std::get<Ended>(child.exit->value()).code, 3);
}

}  // namespace
}  // namespace orvo::lab::test
