// The fake Claude Code program driven through the process layer and the stream-JSON reader, as the chat
// sessions and lab runs will drive the real one.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "claude/limits.h"
#include "claude/protocol.h"
#include "platform/process.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orvo::claude::protocol {
namespace {

using namespace std::chrono_literals;

std::vector<Json> read_log(std::filesystem::path const& path) {
    std::vector<Json> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) records.push_back(Json::parse(line));
    return records;
}

using orvo::test::process_gone;

process::SpawnSpec fake_spec(test::TempDir const& dir, std::string const& scenario, std::vector<std::string> args) {
    process::SpawnSpec spec;
    spec.program = ORVO_FAKE_CLAUDE;
    spec.args = std::move(args);
    spec.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"HOME", dir.path().string()},
                {"FAKE_CLAUDE_LOG", (dir / "log.jsonl").string()}};
    if (!scenario.empty())
        spec.env.push_back({"FAKE_CLAUDE_SCENARIO", std::string(ORVO_FAKE_CLAUDE_SCENARIOS) + "/" + scenario + ".json"});
    return spec;
}

std::vector<std::string> const session_args = {
    "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
    "--include-partial-messages", "--permission-prompt-tool=stdio", "--mcp-config", "/tmp/mcp.json",
    "--strict-mcp-config", "--setting-sources", "", "--append-system-prompt-file", "/tmp/prompt.txt",
    "--add-dir", "/tmp/attachments", "--allowedTools", "TodoWrite", "--disallowedTools", "CronCreate"};

// One child in stream-JSON mode: a reader thread frames and parses its output as the chat reader does.
class Session {
public:
    Session(test::TempDir const& dir, std::string const& scenario) {
        auto spec = fake_spec(dir, scenario, session_args);
        spec.stdin_mode = process::StdinMode::Pipe;
        auto child = process::Child::spawn(spec);
        ORVO_VERIFY(child.has_value());
        child_ = std::move(child).release_value();
        out_ = child_->take_stdout();
        err_ = child_->take_stderr();
        reader_ = std::thread([this] {
            auto done = process::read_lines(
                out_.get(), claude::limits::max_stream_line_bytes,
                [this](std::string_view line) {
                    if (auto value = parse_frame(line)) push(parse_line(std::move(*value)));
                },
                [this](std::size_t) {
                    std::lock_guard lock(mutex_);
                    ++overlong_;
                });
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
        stderr_reader_ = std::thread([this] {
            auto done = process::read_lines(err_.get(), claude::limits::max_stderr_line_bytes, [this](std::string_view l) {
                std::lock_guard lock(mutex_);
                stderr_lines_.emplace_back(l);
            });
        });
    }
    ~Session() {
        child_.reset();  // kills the group, which ends both readers
        reader_.join();
        stderr_reader_.join();
    }

    void write(std::string const& line) { ASSERT_TRUE(child_->write_stdin(line)); }

    // The next event, or none when the output ended. Bounded so a broken fake fails the test instead of hanging.
    std::optional<StreamEvent> next() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 60s, [&] { return !events_.empty() || ended_; });
        if (events_.empty()) return std::nullopt;
        auto e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

    // Skips events until one of type T arrives; the skipped ones are kept in `seen`.
    template <class T>
    std::optional<T> until(std::vector<StreamEvent>* seen = nullptr) {
        while (auto e = next()) {
            if (auto* hit = std::get_if<T>(&*e)) return std::move(*hit);
            if (seen) seen->push_back(std::move(*e));
        }
        return std::nullopt;
    }

    process::Child& child() { return *child_; }
    int overlong() {
        std::lock_guard lock(mutex_);
        return overlong_;
    }
    std::vector<std::string> stderr_lines() {
        std::lock_guard lock(mutex_);
        return stderr_lines_;
    }

private:
    void push(StreamEvent e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }

    std::unique_ptr<process::Child> child_;
    process::Fd out_, err_;
    std::thread reader_, stderr_reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<StreamEvent> events_;
    std::vector<std::string> stderr_lines_;
    bool ended_ = false;
    int overlong_ = 0;
};

std::string user_turn(std::string_view text) {
    return user_message_line("00000000-0000-4000-8000-000000000001", {Json{{"type", "text"}, {"text", text}}});
}

TEST(FakeClaude, AnswersTheCommandLineQueries) {
    test::TempDir dir;
    struct Case {
        char const* name;
        std::string scenario;
        std::vector<std::string> args;
        std::string stdout_bytes;
        int code;
    };
    Case const cases[] = {
        {"version", "", {"--version"}, "2.1.3 (Claude Code)\n", 0},
        {"signed in", "", {"auth", "status", "--json"},
         R"({"loggedIn": true, "authMethod": "claude.ai", "subscriptionType": "pro", "email": "owner@example.com"})"
         "\n",
         0},
        {"signed out", "signed_out", {"auth", "status", "--json"},
         "{\n  \"loggedIn\": false,\n  \"authMethod\": \"none\",\n  \"apiProvider\": \"firstParty\"\n}\n", 1},
        {"logout refused", "signed_out", {"auth", "logout"}, "", 1},
        {"unknown option", "", {"-p", "--frobnicate"}, "", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = process::run({fake_spec(dir, c.scenario, c.args), std::nullopt, 60s});
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->stdout_bytes, c.stdout_bytes);
        EXPECT_EQ(out->status.code, c.code);
    }
    auto log = read_log(dir / "log.jsonl");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front()["argv"], Json::array({"--version"}));
    EXPECT_EQ(log.front()["env"]["HOME"], dir.path().string());
    // Nothing of the parent's own environment reaches the child.
    Json expected_env{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                      {"HOME", dir.path().string()},
                      {"FAKE_CLAUDE_LOG", (dir / "log.jsonl").string()}};
    EXPECT_EQ(log.front()["env"], expected_env);
}

TEST(FakeClaude, PlaysATurnWithAPermissionPrompt) {
    test::TempDir dir;
    {
        Session s(dir, "chat_turn");
        auto init = s.until<SystemInit>();
        ASSERT_TRUE(init);
        EXPECT_FALSE(init->session_id.empty());

        s.write(user_turn("What do my notes say?"));
        std::vector<StreamEvent> before;
        auto request = s.until<ControlRequest>(&before);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->request_id, "perm-1");
        EXPECT_EQ(request->request["subtype"], "can_use_tool");
        EXPECT_EQ(request->request["tool_name"], "Read");
        bool saw_delta = false, saw_assistant = false;
        for (auto const& e : before) {
            if (auto const* st = std::get_if<Stream>(&e))
                saw_delta = saw_delta || st->event.value("type", "") == "content_block_delta";
            saw_assistant = saw_assistant || std::holds_alternative<Assistant>(e);
        }
        EXPECT_TRUE(saw_delta);
        EXPECT_TRUE(saw_assistant);

        s.write(permission_allow_line(request->request_id, request->request["input"]));
        std::vector<StreamEvent> after;
        auto result = s.until<protocol::Result>(&after);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->result, "Your note says: buy milk.");
        EXPECT_FALSE(result->is_error);
        EXPECT_EQ(result->input_tokens, 115u);
        bool saw_tool_result = false;
        for (auto const& e : after)
            if (auto const* u = std::get_if<User>(&e))
                saw_tool_result = saw_tool_result || content_text(u->message["content"][0]["content"], 2000) == "buy milk";
        EXPECT_TRUE(saw_tool_result);
    }
    // The fake saw exactly the bytes we wrote, one line each.
    std::vector<std::string> received;
    for (auto const& r : read_log(dir / "log.jsonl"))
        if (r.contains("stdin")) received.push_back(r["stdin"].get<std::string>() + "\n");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], user_turn("What do my notes say?"));
    EXPECT_EQ(received[1], permission_allow_line("perm-1", Json{{"file_path", "/home/me/notes.md"}}));
}

TEST(FakeClaude, DeniedPermissionTakesTheOtherBranch) {
    test::TempDir dir;
    Session s(dir, "chat_turn");
    s.write(user_turn("notes?"));
    auto request = s.until<ControlRequest>();
    ASSERT_TRUE(request);
    s.write(permission_deny_line(request->request_id, "The owner declined this action."));
    auto result = s.until<protocol::Result>();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, "I could not read the notes.");
}

TEST(FakeClaude, JunkAndHugeLinesAreSkippedAndACrashIsReported) {
    test::TempDir dir;
    Session s(dir, "failures");
    s.write(user_turn("go"));
    std::vector<StreamEvent> seen;
    auto request = s.until<ControlRequest>(&seen);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request_id, "7");  // numeric ids come back as their decimal text
    // The fake does not wait for this answer and may already be gone, so the write may fail.
    (void)s.child().write_stdin(control_error_line(request->request_id));
    auto result = s.until<protocol::Result>(&seen);
    ASSERT_TRUE(result);
    EXPECT_EQ(result_error_text(*result), "too many steps");
    EXPECT_EQ(terminal_reason_text(result->terminal_reason.value_or("")),
              "Claude stopped because the turn hit its step limit.");
    EXPECT_FALSE(s.next());  // output ended with the crash
    auto status = s.child().wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);

    // The 2 MB line fits the stream limit and arrives whole; the junk lines produced nothing.
    int assistants = 0;
    for (auto const& e : seen) assistants += std::holds_alternative<Assistant>(e);
    EXPECT_EQ(assistants, 2);  // the huge line and the "still here" message
    EXPECT_EQ(s.overlong(), 0);
    EXPECT_EQ(s.stderr_lines(), std::vector<std::string>{"warning: something odd"});
}

TEST(FakeClaude, AnsweredInterruptEndsTheTurn) {
    test::TempDir dir;
    Session s(dir, "interrupt");
    s.write(user_turn("long job"));
    ASSERT_TRUE(s.until<Assistant>());
    s.write(interrupt_line("int-00000000-0000-4000-8000-000000000003"));
    auto response = s.until<ControlResponse>();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->raw["response"]["request_id"], "int-00000000-0000-4000-8000-000000000003");
    auto result = s.until<protocol::Result>();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_error);
}

TEST(FakeClaude, IgnoredInterruptLeavesOnlyTheGroupKill) {
    test::TempDir dir;
    Session s(dir, "ignore_interrupt");
    s.write(user_turn("long job"));
    ASSERT_TRUE(s.until<Assistant>());
    s.write(interrupt_line("int-00000000-0000-4000-8000-000000000002"));
    s.child().kill_group(SIGKILL);
    EXPECT_FALSE(s.until<ControlResponse>());  // nothing answered the interrupt before the kill
    auto status = s.child().wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST(FakeClaude, GrandchildHoldingStdoutIsKilledWithTheGroupOnTimeOut) {
    test::TempDir dir;
    // The fake exits after its turn, but its grandchild keeps the output open: the run only ends by its limit.
    auto spec = fake_spec(dir, "grandchild", session_args);
    auto out = process::run({spec, user_turn("start"), 2s});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), process::codes::timed_out);
    EXPECT_NE(out.error().text().find("within 2 seconds"), std::string::npos);
    pid_t grandchild = 0;
    for (auto const& r : read_log(dir / "log.jsonl"))
        if (r.contains("grandchild")) grandchild = r["grandchild"].get<pid_t>();
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(orvo::test::process_goes(grandchild)) << "the grandchild outlived the time-out";
}

}  // namespace
}  // namespace orvo::claude::protocol
