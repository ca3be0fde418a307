// Chat sessions against the fake claude program: launch, resume fallback, restarts, busy turns, stops,
// oversized output, idle closing, settings restarts, deletion and permission prompts.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat/engine/engine.h"
#include "chat/engine/mcp_endpoint.h"
#include "chat/engine/session/permission.h"
#include "chat/store/store.h"
#include "engine_fixture.h"
#include "fixture.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "system/control/session.h"

namespace orvo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds the single comma-separated argument that the tool lists are passed as. The separator goes
// in front of a name once something has been written, so an empty list gives an empty string.
std::string joined(std::vector<std::string> const& names) {
    std::string out;
    for (auto const& n : names)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

// Keeps the permission bits together with the set-id and sticky bits and drops the file type. The
// struct starts zeroed, so a path that cannot be read gives mode 0, which fails a comparison with
// 0600 or 0700.
unsigned mode_of(std::filesystem::path const& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> argv_of(Json const& record) { return record["argv"].get<std::vector<std::string>>(); }

// Returns what follows the first occurrence of the flag; a flag that is repeated, such as
// --add-dir, gives its first value. A flag in last place has no value and counts as absent.
// Writing the bound as i + 1 < size also keeps an empty list from wrapping around.
std::optional<std::string> value_after(std::vector<std::string> const& argv, std::string const& flag) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == flag)
            return argv[i + 1];
    return std::nullopt;
}

// Counts the records that contain the fragment, not its occurrences: a message that repeats the
// fragment still counts once.
std::size_t count_containing(LogCapture& logs, std::string_view fragment) {
    std::size_t n = 0;
    for (auto const& r : logs.records())
        if (r.message.find(fragment) != std::string::npos)
            ++n;
    return n;
}

// Busy and idle sessions both count. The list is shared with the engine's own threads, hence the
// lock, and the number may be out of date as soon as it is returned, so tests that wait for a
// change poll it.
std::size_t sessions_of(EngineHarness& h) {
    auto engine = h.engine();
    std::lock_guard lock(engine->shared->sessions_mutex);
    return engine->shared->sessions.size();
}

// Each kind of refusal has its own code, and none of them may leave a trace: no stored message and
// no started child.
TEST(ChatSend, RefusesBeforeStoringOrStartingAnything) {
    EngineHarness h;
    auto id = h.new_conversation();
    // The file really exists and can be read, so the refusal is about where it lies and not about
    // a missing file.
    auto outside = h.t().root() / "elsewhere.txt";
    std::ofstream(outside) << "secret";
    Json attachment = {{"id", "a1"}, {"name", "elsewhere.txt"}, {"path", outside.string()},
                       {"mime", "text/plain"}, {"size", 6}, {"kind", "text"}};
    struct Case {
        char const* name;
        std::string conversation;
        std::string text;
        Json extra;
        char const* code;
    };
    Case const cases[] = {
        {"blank text without attachments", id, " \n ", Json::object(), "empty"},
        {"an attachment outside its folder", id, "Read this", {{"attachments", Json::array({attachment})}},
         "invalid_attachment"},
        {"an unknown source", id, "Hi", {{"source", "telepathy"}}, "error"},
        {"a conversation without a file", "no-such-conversation", "Hi", Json::object(), "not_found"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Had the first attempt kept the conversation marked as running, the second would be
        // answered "busy" instead of the expected code.
        for (int attempt = 0; attempt < 2; ++attempt)  // a refusal leaves no turn in flight behind it
            EXPECT_EQ(h.send(c.conversation, c.text, c.extra).code(), c.code);
    }
    auto conversation = chat::store::load(h.app(), id);
    ASSERT_TRUE(conversation);
    EXPECT_TRUE(conversation->messages.empty());
    EXPECT_TRUE(h.fake_log("argv").empty());
}

// Hands every event on to the harness's recorder; when the answer ends it reads the stored conversation,
// which must hold the owner's message by then.
class StoredBeforeAnswer final : public EventEmitter {
public:
    // The next emitter is kept by reference and has to outlive this object; here it is the
    // recorder that belongs to the harness.
    StoredBeforeAnswer(EventEmitter& next, std::filesystem::path file, std::string text)
        : next_(next), file_(std::move(file)), text_(std::move(text)) {}
    // The check runs before the event is passed on. A test that has seen assistantDone in the
    // recorder can therefore rely on the result being there already.
    void emit(std::string_view event, Json const& payload) override {
        check(payload);
        next_.emit(event, payload);
    }
    void emit_to(std::string_view window, std::string_view event, Json const& payload) override {
        check(payload);
        next_.emit_to(window, event, payload);
    }
    // Empty means that no answer has ended yet; false means that one ended while the message was
    // not in the file, or the file could not be read.
    std::optional<bool> stored_at_the_end() {
        std::lock_guard lock(mutex_);
        return stored_;
    }

private:
    // Runs on whichever thread emits the event, so the result is guarded by the mutex. Only the
    // first assistantDone is judged; later ones leave the result as it is.
    void check(Json const& payload) {
        if (payload.value("type", "") != "assistantDone")
            return;
        std::lock_guard lock(mutex_);
        if (stored_)
            return;
        // Reads the file itself instead of asking the store, because the question is what is on
        // disk at this moment. Both the read and the conversation inside it may be absent, hence
        // the two tests before the messages are searched.
        auto conversation = chat::store::read_conversation_file(file_);
        stored_ = conversation && *conversation && std::any_of((*conversation)->messages.begin(),
                                                                (*conversation)->messages.end(), [&](auto const& m) {
                                                                    return chat::store::message_text(m.blocks) == text_;
                                                                });
    }
    EventEmitter& next_;
    std::filesystem::path file_;
    std::string text_;
    std::mutex mutex_;
    std::optional<bool> stored_;
};

std::filesystem::path conversation_file(EngineHarness& h, std::string const& id) {
    return h.app().state().try_get<storage::AppPaths>()->conversations_dir / (id + ".json");
}

// The emitter is swapped in after the conversation exists and swapped out once the answer has
// ended, because it lives on this function's stack and the harness goes on emitting after that.
TEST(ChatSend, TheAnswerEndsOnlyOnceTheMessageIsStored) {
    EngineHarness h;
    auto id = h.new_conversation();
    StoredBeforeAnswer emitter(h.t().events(), conversation_file(h, id), "Remember this");
    h.app().set_emitter(emitter);
    auto sent = h.send(id, "Remember this");
    ASSERT_TRUE(sent.ok()) << sent.message();
    auto done = h.wait_done(id);
    h.app().set_emitter(h.t().events());
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "complete");
    EXPECT_EQ(emitter.stored_at_the_end(), true);

    std::vector<std::string> types;
    // Runs of the same type are folded into one, since an answer may arrive in any number of
    // deltas. The two skipped types may come at different points, so their place is not part of
    // the expected order.
    for (auto const& e : h.chat_events(id))
        if (e["type"] != "conversationUpdated" && e["type"] != "session" &&
            (types.empty() || types.back() != e["type"]))
            types.push_back(e["type"]);
    EXPECT_THAT(types, ElementsAre("userMessage", "assistantStart", "textDelta", "assistantDone"));
    EXPECT_EQ(h.chat_events(id, "userMessage")[0]["message"]["id"], sent.value["userMessageId"]);
}

// The child may already be answering when the save fails. The send then has to report the error,
// the reply has to end as an error, and neither the question nor the answer may remain in the
// conversation.
TEST(ChatSend, AMessageThatCannotBeStoredFailsTheSendAndKeepsNothingOfItsAnswer) {
    EngineHarness h;
    auto id = h.new_conversation();
    {
        // The lock lasts until the end of the block, so the file takes writes again for the second
        // half of the test.
        Immutable locked(conversation_file(h, id));
        if (!locked.ok())
            GTEST_SKIP() << "this file system cannot make a file immutable";
        auto sent = h.send(id, "Hello");
        EXPECT_FALSE(sent.ok());
        EXPECT_EQ(sent.code(), "io");
        // The turn Claude Code may have begun ends on its own.
        ASSERT_TRUE(eventually([&] {
            // Waiting inside the block matters: if the file were unlocked while the turn was still
            // ending, a late save could succeed and the check for an empty conversation would
            // prove nothing.
            std::lock_guard lock(h.engine()->turns_mutex);
            return !h.engine()->running_turns.contains(id);
        }));
    }
    auto done = h.chat_events(id, "assistantDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["message"]["status"], "error");
    EXPECT_THAT(done[0]["message"]["error"].get<std::string>(), HasSubstr("could not be saved"));
    auto stored = chat::store::load(h.app(), id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->messages.empty());

    ASSERT_TRUE(h.send(id, "Hello again").ok());
    // The failed reply was the first to end, so this waits for the second. The conversation then
    // holds two messages, the new question and its answer, with nothing left from the failed
    // attempt.
    auto again = h.wait_done(id, 2);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["status"], "complete");
    EXPECT_EQ(chat::store::load(h.app(), id)->messages.size(), 2u);
}

// A conversations folder that takes no writes (0500 for the owner; immutable here, as root writes anyway) is
// named on the reply's card with the store's reason, which a second try would not change.
TEST(ChatSend, AFolderThatCannotBeWrittenIsNamedOnTheFailedReply) {
    EngineHarness h;
    auto id = h.new_conversation();
    auto folder = conversation_file(h, id).parent_path();
    {
        Immutable locked(folder);
        if (!locked.ok())
            GTEST_SKIP() << "this file system cannot make a folder immutable";
        EXPECT_FALSE(h.send(id, "Hello").ok());
        // The reply has to end while the folder is still locked, so that its error is the one
        // caused by the lock.
        ASSERT_TRUE(eventually([&] { return !h.chat_events(id, "assistantDone").empty(); }));
    }
    // Linux answers a write to something immutable with EPERM, whoever asks, so the expected
    // reason is built from that code and not from the one for missing permissions.
    auto const said = folder.string() + " can't be written: " + std::strerror(EPERM);
    auto done = h.chat_events(id, "assistantDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["message"]["error"], "Your message could not be saved, so Orvo stopped the answer: " + said + ".");
    auto errors = h.chat_events(id, "error");
    // The error is also sent as an event of its own, once, with the same wording as the card.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], done[0]["message"]["error"]);
}

// Compares the complete argument list and the complete configuration file, so an argument that is
// added, dropped or moved has to be changed here as well.
TEST(ChatSessionLaunch, StartsClaudeWithTheFixedCommandLineAndAPrivateMcpConfiguration) {
    EngineHarness h;
    auto& app = h.app();
    // The holder and its endpoint may or may not be in place already. The test adds only what is
    // missing and reads the endpoint back, so the expected port and token match whichever is in
    // use.
    auto holder = app.state().try_get<chat::engine::McpEndpointHolder>();
    if (!holder) {
        app.state().manage(std::make_shared<chat::engine::McpEndpointHolder>());
        holder = app.state().try_get<chat::engine::McpEndpointHolder>();
    }
    if (!holder->get())
        holder->set(chat::engine::McpEndpoint{4567, "test-token"});
    auto endpoint = *holder->get();
    // The server has to be saved before the first message, because the configuration file is
    // written when the child starts.
    ASSERT_TRUE(settings::update(app, [](Settings& s) {
        McpServerConfig notes;
        notes.id = "s1";
        notes.name = "My Notes!";
        notes.transport = "stdio";
        notes.command = " notes-server ";
        notes.enabled = true;
        s.mcpServers.push_back(notes);
    }));

    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Hello").ok());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "complete");

    auto starts = h.fake_log("argv");
    ASSERT_EQ(starts.size(), 1u);
    auto argv = argv_of(starts[0]);
    auto const& paths = *app.state().try_get<storage::AppPaths>();
    // Guards the two indexes below: the configuration's path is argument 9, the prompt file's is
    // argument 14.
    ASSERT_GE(argv.size(), 15u);
    // The file names differ from run to run, so they are taken from the command line and put into
    // the expected list; the patterns further down check their form.
    std::filesystem::path mcp_file = argv[9], prompt_file = argv[14];
    std::vector<std::string> expected = {
        "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
        "--include-partial-messages", "--permission-prompt-tool=stdio", "--mcp-config", mcp_file.string(),
        "--strict-mcp-config", "--setting-sources", "", "--append-system-prompt-file", prompt_file.string(),
        "--add-dir", paths.attachments_dir.string(), "--allowedTools",
        joined({"TodoWrite", "mcp__mivor__get_context", "mcp__mivor__projects_list", "mcp__mivor__project_get",
                "mcp__mivor__automations_list", "mcp__mivor__list_devices", "mcp__mivor__list_monitors",
                "mcp__mivor__wait"}),
        "--disallowedTools",
        joined({"CronCreate", "CronDelete", "CronList", "RemoteTrigger", "ScheduleWakeup", "PushNotification",
                "EnterWorktree", "ExitWorktree", "DesignSync", "SendMessage", "ListAgents", "Monitor", "Workflow",
                "ReportFindings", "mcp__mivor__screenshot", "mcp__mivor__ui_tree", "mcp__mivor__mouse_move",
                "mcp__mivor__mouse_click", "mcp__mivor__drag", "mcp__mivor__scroll", "mcp__mivor__type_text",
                "mcp__mivor__press_keys", "mcp__mivor__ui_action", "mcp__mivor__list_windows",
                "mcp__mivor__focus_window"})};
    // No --model or --resume appears, as the conversation is new and no model was chosen. The
    // disallowed list holds the 14 fixed names and 11 mcp__mivor__ tools that the current settings
    // leave off.
    EXPECT_EQ(argv, expected);

    // Both files live in the private temporary folder, under names that cannot be guessed.
    EXPECT_EQ(mcp_file.parent_path(), paths.temp_dir);
    EXPECT_THAT(mcp_file.filename().string(), testing::MatchesRegex(R"(mivor-mcp-[0-9]+-[0-9a-f]{16}\.json)"));
    EXPECT_THAT(prompt_file.filename().string(), testing::MatchesRegex(R"(mivor-persona-[0-9]+-[0-9a-f]{16}\.txt)"));
    // The configuration carries the bearer token, so the folder is open to its owner alone and
    // both files can be read and written by nobody else.
    EXPECT_EQ(mode_of(paths.temp_dir), 0700u);
    EXPECT_EQ(mode_of(mcp_file), 0600u);
    EXPECT_EQ(mode_of(prompt_file), 0600u);

    std::ifstream in(mcp_file);
    // Parsed before the sessions are stopped, since both files disappear with the session.
    auto config = Json::parse(in);
    // The command arrives trimmed and the name as a cleaned key. Missing arguments and variables
    // are written as an empty list and an empty object, not left out.
    Json want = {{"mcpServers",
                  {{"mivor",
                    {{"alwaysLoad", true},
                     {"headers", {{"Authorization", "Bearer " + endpoint.token}}},
                     {"timeout", 600000},
                     {"type", "http"},
                     {"url", "http://127.0.0.1:" + std::to_string(endpoint.port) + "/tools"}}},
                   {"my-notes", {{"args", Json::array()}, {"command", "notes-server"}, {"env", Json::object()},
                                 {"type", "stdio"}}}}}};
    EXPECT_EQ(config, want);
    auto workdir = starts[0]["cwd"].get<std::string>();
    EXPECT_EQ(std::filesystem::path(workdir), paths.workspace_dir);

    chat::engine::stop_all_sessions(app);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(mcp_file) && !std::filesystem::exists(prompt_file); }));
}

// A stored session id can outlive the session it names. The engine then starts once more without
// --resume and sends the same message, so the owner sees an answer and not an error about an id.
TEST(ChatSessionLaunch, AResumeClaudeNoLongerKnowsIsRetriedOnceOnAFreshSession) {
    struct Case {
        char const* name;
        Json on_resume_turn;
        Json fresh_turn;
        char const* status;
    };
    // The refusal can come in two ways, as a line on standard error before an exit or as an error
    // result like this one; both have to lead to the retry.
    Json const unknown_result = {{"result",
                                  {{"is_error", true}, {"subtype", "error_during_execution"}, {"result", ""},
                                   {"errors", {"No conversation found with session ID: old-session"}}}}};
    // In the second case the fresh child refuses too. The turn then ends as an error after two
    // starts, which shows that the retry does not repeat itself.
    Case const cases[] = {
        {"refused on standard error",
         Json::array({{{"stderr", "No conversation found with session ID: old-session\n"}}, {{"crash", 1}}}),
         Json::array({{{"text", "Fresh start."}}, {{"result", {{"result", "Fresh start."}}}}}), "complete"},
        {"refused in the result line, twice", Json::array({unknown_result}), Json::array({unknown_result}), "error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake plays the on_resume part when it is started with --resume and the plain turns
        // otherwise, so the two starts can behave differently.
        Json scenario = {{"turns", Json::array({c.fresh_turn})},
                         {"on_resume", {{"start", Json::array()}, {"turns", Json::array({c.on_resume_turn})}}}};
        EngineHarness h({.scenario = scenario});
        auto id = h.new_conversation();
        // Plants an id that the fake will refuse, so the first message already starts with
        // --resume.
        ASSERT_TRUE(chat::store::update_meta(h.app(), id, [](chat::store::ConversationMeta& m) { m.claude_session_id = "old-session"; }));
        ASSERT_TRUE(h.send(id, "Hello").ok());
        auto done = h.wait_done(id);
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["status"], c.status);

        auto starts = h.fake_log("argv");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(value_after(argv_of(starts[0]), "--resume"), "old-session");
        EXPECT_EQ(value_after(argv_of(starts[1]), "--resume"), std::nullopt);
        auto conversation = chat::store::load(h.app(), id);
        ASSERT_TRUE(conversation);
        // The refused id must be gone after the turn, or the next message would run into the same
        // refusal. Whether a new id has taken its place is not checked here.
        EXPECT_NE(conversation->meta.claude_session_id, std::optional<std::string>("old-session"));
        if (std::string(c.status) == "error") {
            EXPECT_THAT((*done)["error"].get<std::string>(), HasSubstr("No conversation found"));
        }
    }
}

// Three starts are the limit for one turn. Without it, a child that cannot run would be started
// again and again while the owner waits.
TEST(ChatSessionLaunch, AChildThatDiesAtOnceIsStartedThreeTimesThenTheTurnGivesUp) {
    // The turn is handed over only once the child is seen dead, as when it dies before its first line is read.
    EngineHarness h({.scenario = {{"start", Json::array({{{"crash", 1}}})}},
                     .after_launch = [](std::function<bool()> const& alive) { eventually([&] { return !alive(); }); }});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Hello").ok());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "error");
    EXPECT_EQ((*done)["error"], "Claude Code keeps stopping right after it starts. Please try again.");
    EXPECT_EQ(h.fake_log("argv").size(), 3u);
}

// The fake holds its turn open until it is interrupted, so the second message surely arrives while
// the first is still being worked on.
TEST(ChatSessionTurns, ASecondMessageWhileBusyIsRefusedAndAStopEndsTheTurnAsStopped) {
    EngineHarness h({.scenario = {{"turns", Json::array({Json::array({{{"text", "Working on it"}},
                                                                      {{"wait_interrupt", true}}})})}}});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "First").ok());
    auto second = h.send(id, "Second");
    EXPECT_EQ(second.code(), "busy");
    EXPECT_EQ(second.message(), "Orvo is still working on the previous message in this conversation.");

    // Stops only after text has streamed, so the interrupt reaches a turn that is under way and
    // not one still being handed over.
    ASSERT_TRUE(eventually([&] { return !h.chat_events(id, "textDelta").empty(); }));
    auto stopped = h.t().call("chat_stop", {{"conversationId", id}});
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(stopped.value.is_null());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "stopped");

    std::vector<std::string> interrupts;
    // The child's input also holds the user messages, so the lines are filtered by type. Exactly
    // one interrupt may be sent for one stop.
    for (auto const& record : h.fake_log("stdin")) {
        auto line = Json::parse(record["stdin"].get<std::string>());
        if (line.value("type", "") == "control_request")
            interrupts.push_back(line["request_id"]);
    }
    ASSERT_EQ(interrupts.size(), 1u);
    EXPECT_THAT(interrupts[0], testing::MatchesRegex("int-[0-9a-f-]{36}"));

    // Only one user message was stored for the refused send, and the session takes the next turn.
    auto conversation = chat::store::load(h.app(), id);
    ASSERT_TRUE(conversation);
    // The two are the first question and its stopped reply.
    EXPECT_EQ(conversation->messages.size(), 2u);
    ASSERT_TRUE(h.send(id, "Third").ok());
    EXPECT_TRUE(h.wait_done(id, 2));
    // A stop ends the turn, not the child: the third message went to the same process.
    EXPECT_EQ(h.fake_log("argv").size(), 1u);
}

// The stop comes from the computer control side and not through chat_stop, yet the turn has to end
// in the same way, as stopped and not as an error.
TEST(ChatSessionTurns, TheOwnersStopOfComputerControlInterruptsRunningTurns) {
    EngineHarness h({.scenario = {{"turns", Json::array({Json::array({{{"text", "Clicking around"}},
                                                                      {{"wait_interrupt", true}}})})}}});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Tidy my desktop").ok());
    ASSERT_TRUE(eventually([&] { return !h.chat_events(id, "textDelta").empty(); }));
    system::control::stop(h.app());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "stopped");
}

// The fake reads the interrupt and does nothing. After the grace period the engine kills the child
// and logs it once, and the owner still sees the turn as stopped, because that is what was asked
// for.
TEST(ChatSessionTurns, AStopThatClaudeIgnoresKillsTheChildAfterTheGrace) {
    LogCapture logs;
    EngineHarness h({.scenario = {{"interrupt", "ignore"},
                                  {"turns", Json::array({Json::array({{{"text", "Working on it"}},
                                                                      {{"wait_interrupt", true}}})})}}});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "First").ok());
    ASSERT_TRUE(eventually([&] { return !h.chat_events(id, "textDelta").empty(); }));
    ASSERT_TRUE(h.t().call("chat_stop", {{"conversationId", id}}).ok());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "stopped");
    auto pid = h.fake_log("argv")[0]["pid"].get<int>();
    // The turn may be reported as ended before the process has gone, so its end is polled for.
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    EXPECT_EQ(count_containing(logs, "did not stop within"), 1u);
}

// The children hang in mid-turn and will not leave by themselves, so each one has to be ended by
// force. The shortened close_wait keeps the polite part of the shutdown brief.
TEST(ChatSessionTurns, StopAllEndsFiveHangingChildrenWithinItsLimits) {
    auto timings = fast_timings();
    timings.close_wait = 200ms;
    timings.kill_wait = 3s;
    EngineHarness h({.scenario = {{"turns", Json::array({Json::array({{{"hang", true}}})})}}, .timings = timings});
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(h.new_conversation());
        ASSERT_TRUE(h.send(ids.back(), "Hang").ok());
    }
    // Stopping before every child has logged its message would test children that are still
    // starting, not hanging ones.
    ASSERT_TRUE(eventually([&] { return h.fake_log("stdin").size() == 5; }));
    std::vector<int> pids;
    for (auto const& start : h.fake_log("argv"))
        pids.push_back(start["pid"].get<int>());
    ASSERT_EQ(pids.size(), 5u);

    chat::engine::stop_all_sessions(h.app());
    for (auto pid : pids)
        EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 2s)) << pid;
    EXPECT_EQ(sessions_of(h), 0u);
    // Each conversation has to get its own end of turn; otherwise its reply would go on looking
    // unfinished.
    for (auto const& id : ids) {
        auto done = h.wait_done(id);
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["status"], "stopped");
    }
}

// The huge line is dropped without ending the session, and the reader has to find the start of the
// next line again. The reply therefore holds one block, the text that came after.
TEST(ChatSessionReader, AnOversizedLineIsSkippedWithOneWarningAndTheNextLineIsHandled) {
    LogCapture logs;
    EngineHarness h({.scenario = {{"turns", Json::array({Json::array({{{"huge", 70'000'000}},
                                                                      {{"text", "after the big line"}},
                                                                      {{"result", Json::object()}}})})}}});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Hello").ok());
    // Gets a longer wait than the other tests, as 70 million bytes have to pass through the pipe
    // first.
    auto done = h.wait_done(id, 1, 60s);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "complete");
    ASSERT_EQ((*done)["blocks"].size(), 1u);
    EXPECT_EQ((*done)["blocks"][0]["text"], "after the big line");
    EXPECT_EQ(count_containing(logs, "skipped an oversized Claude Code output line (70000000 bytes)"), 1u);
}

// A new session's id is stored behind its stream: while the store's file lock is held (as the save of a long
// conversation holds it), the answer still streams; the turn ends with the id in the summary and the file.
TEST(ChatSessionReader, TheAnswerStreamsWhileTheNewSessionIdWaitsForTheStore) {
    EngineHarness h;
    auto id = h.new_conversation();
    auto state = *chat::store::store(h.app());
    std::unique_lock writing(state->mutex_);
    // Sending may itself wait for the lock held here, so it runs on its own thread; on this one
    // the two could block each other for good.
    auto sending = std::async(std::launch::async, [&] { return h.send(id, "Hello"); });
    // The outcome is kept and checked after the unlock. A failing ASSERT here would leave the
    // function with the lock held, and the future, which is destroyed first, would wait for a send
    // that cannot finish.
    bool streamed = eventually([&] { return !h.chat_events(id, "textDelta").empty(); }, 20s);
    writing.unlock();
    EXPECT_TRUE(streamed) << "the answer waited for the store";
    auto sent = sending.get();
    ASSERT_TRUE(sent.ok()) << sent.message();
    ASSERT_TRUE(h.wait_done(id));

    auto sessions = h.chat_events(id, "session");
    ASSERT_FALSE(sessions.empty());
    auto session_id = sessions[0]["sessionId"].get<std::string>();
    // The id is looked up twice, in the store's summary and in the file, because the two are
    // written separately and must agree once the turn has ended.
    EXPECT_EQ(chat::store::find_meta(h.app(), id)->claude_session_id, session_id);
    auto file = chat::store::parse_conversation(read_file(conversation_file(h, id)));
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(file->meta.claude_session_id, session_id);
}

// A permission that is off is refused without asking the owner; one that is on still leads to a
// prompt. Either way the child gets a "deny" whose message says which of the two it was.
TEST(ChatSessionReader, PermissionPromptsAreRefusedBySettingsOrDeclinedByTheOwner) {
    struct Case {
        char const* name;
        bool shell_on;
        char const* tool;
        std::string refusal;
    };
    Case const cases[] = {
        {"shell switched off", false, "Bash",
         "\u201cRunning commands\u201d is turned off in Orvo \u2192 Settings \u2192 Permissions, so this action was blocked."},
        {"allowed by the settings, declined by the owner", true, "Bash", "The owner declined this action."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake streams a different text for each answer, so the reply's last block shows what
        // the child understood, not just what was sent to it.
        Json scenario = {
            {"turns", Json::array({Json::array(
                          {{{"permission",
                             {{"tool_name", c.tool}, {"input", {{"command", "ls"}}}, {"tool_use_id", "toolu_1"},
                              {"request_id", "perm-1"},
                              {"on_allow", Json::array({{{"text", "ran it"}}, {{"result", Json::object()}}})},
                              {"on_deny", Json::array({{{"text", "could not run it"}}, {{"result", Json::object()}}})}}}}})})}};
        EngineHarness h({.scenario = scenario});
        bool shell_on = c.shell_on;
        ASSERT_TRUE(settings::update(h.app(), [shell_on](Settings& s) { s.permissions.shell = shell_on; }));
        auto id = h.new_conversation();
        ASSERT_TRUE(h.send(id, "List files").ok());
        if (c.shell_on) {
            ASSERT_TRUE(eventually([&] { return !h.t().events().named("approval://request").empty(); }));
            auto approval = h.t().events().named("approval://request")[0].payload["id"];
            // The answer has to carry the id from the request event, which ties it to this one
            // prompt.
            ASSERT_TRUE(h.t().call("approval_respond", {{"id", approval}, {"decision", "deny"}}).ok());
        }
        auto done = h.wait_done(id);
        ASSERT_TRUE(done);
        if (!c.shell_on) {
            // Checked after the turn has ended, when a prompt could no longer turn up late.
            EXPECT_TRUE(h.t().events().named("approval://request").empty());
        }
        EXPECT_EQ((*done)["blocks"].back()["text"], "could not run it");
        Json answer;
        for (auto const& record : h.fake_log("stdin")) {
            // The permission answer is the line of type control_response; its inner response holds
            // the behavior and the message.
            auto line = Json::parse(record["stdin"].get<std::string>());
            if (line.value("type", "") == "control_response")
                answer = line["response"]["response"];
        }
        EXPECT_EQ(answer["behavior"], "deny");
        EXPECT_EQ(answer["message"], c.refusal);
    }
}

// Idle time runs on the manual clock while the checks run every 20 real milliseconds, so the test
// moves through 15 minutes without waiting for them.
TEST(ChatSessionLifetime, AnIdleSessionIsClosedAtTheFirstCheckAfterTheIdleLimit) {
    auto timings = fast_timings();
    timings.idle_check_period = 20ms;
    EngineHarness h({.timings = timings, .manual_clock = true});
    auto older = h.new_conversation();
    ASSERT_TRUE(h.send(older, "Hello").ok());
    ASSERT_TRUE(h.wait_done(older));
    h.clock().advance(1s);
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Hello").ok());
    ASSERT_TRUE(h.wait_done(id));
    ASSERT_EQ(sessions_of(h), 2u);

    // The check that closes the older session at its limit finds this one a second short of it.
    h.clock().advance(899s);
    EXPECT_TRUE(eventually([&] { return sessions_of(h) < 2; }));
    EXPECT_EQ(sessions_of(h), 1u);
    // At 901 s the second session reaches 900 s of idle time as well.
    h.clock().advance(1s);
    EXPECT_TRUE(eventually([&] { return sessions_of(h) == 0; }));
    EXPECT_TRUE(eventually([&] { return h.fake_log("exit").size() == 2; }));
}

// The child of a conversation's session, or 0 when it has none.
pid_t child_of(EngineHarness& h, std::string const& id) {
    auto engine = h.engine();
    std::lock_guard lock(engine->shared->sessions_mutex);
    auto found = engine->shared->sessions.find(id);
    return found == engine->shared->sessions.end() ? 0 : found->second->pid;
}

// Tells whether the session has a turn in its slot. A conversation without a session has none.
bool holds_a_turn(EngineHarness& h, std::string const& id) {
    auto engine = h.engine();
    chat::engine::SessionPtr session;
    {
        std::lock_guard lock(engine->shared->sessions_mutex);
        if (auto found = engine->shared->sessions.find(id); found != engine->shared->sessions.end())
            session = found->second;
    }
    if (!session)
        return false;
    std::lock_guard state(session->state_mutex);
    return session->slot.has_value();
}

TEST(ChatSessionLifetime, PastThreeIdleChildrenTheLeastRecentlyUsedIdleOneEndsAndResumesLater) {
    // The numbers of sessions and starts below are worked out for a limit of three; should it
    // change, this fails first and says why.
    ASSERT_EQ(chat::engine::limits::max_idle_sessions, 3u);
    // A child's second turn waits for the release file: the first conversation is busy while the others come.
    TempDir shared;
    auto release = shared.path() / "release";
    Json const reply = Json::array({{{"text", "Done."}}, {{"result", {{"result", "Done."}}}}});
    Json const held = Json::array({{{"wait_file", release.string()}}, {{"text", "Done."}}, {{"result", {{"result", "Done."}}}}});
    // Each child counts its own turns: its first gets an immediate reply, its second waits for the
    // file.
    EngineHarness h({.scenario = {{"turns", Json::array({reply, held})}}});
    std::vector<std::string> c;
    for (int i = 0; i < 5; ++i)
        c.push_back(h.new_conversation());

    ASSERT_TRUE(h.send(c[0], "One").ok());
    ASSERT_TRUE(h.wait_done(c[0]));
    ASSERT_TRUE(h.send(c[0], "Two").ok());
    // A successful send does not mean that the session has taken the turn yet. Until it has, the
    // session would look idle and could be the one that is ended.
    ASSERT_TRUE(eventually([&] { return holds_a_turn(h, c[0]); }));
    auto const busy = child_of(h, c[0]);
    std::vector<pid_t> children;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(h.send(c[i], "Hello").ok());
        ASSERT_TRUE(h.wait_done(c[i]));
        // The process ids are noted in order of use, so children[0] belongs to c[1], children[1]
        // to c[2] and children[2] to c[3].
        children.push_back(child_of(h, c[i]));
    }
    // Three idle beside the busy one: nothing ended yet.
    EXPECT_EQ(sessions_of(h), 4u);

    // A fourth idle one would be too many: the least recently used idle one ends, never the busy one, though
    // it was used longest ago.
    ASSERT_TRUE(h.send(c[4], "Hello").ok());
    ASSERT_TRUE(h.wait_done(c[4]));
    EXPECT_TRUE(eventually([&] { return process_gone(children[0]); }));
    EXPECT_EQ(child_of(h, c[1]), 0);
    EXPECT_EQ(child_of(h, c[0]), busy);
    // The busy c[0] does not count towards the limit, so it stays beside the three idle ones:
    // c[2], c[3] and c[4].
    EXPECT_EQ(sessions_of(h), 4u);

    // The busy one's turn ends and makes four idle: the next least recently used goes.
    {
        // The file is written under another name and then renamed, so the waiting child sees
        // either nothing or the finished file.
        std::ofstream(shared.path() / "release.part") << "go";
        std::filesystem::rename(shared.path() / "release.part", release);
    }
    auto second = h.wait_done(c[0], 2);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["status"], "complete");
    EXPECT_TRUE(eventually([&] { return process_gone(children[1]); }));
    // Left are c[3], c[4] and c[0], which has just finished and is now the most recently used.
    EXPECT_EQ(sessions_of(h), 3u);
    EXPECT_FALSE(process_gone(busy));

    // The conversation whose child ended goes on in a new one that resumes its Claude Code session.
    auto conversation = chat::store::load(h.app(), c[1]);
    ASSERT_TRUE(conversation);
    ASSERT_TRUE(conversation->meta.claude_session_id);
    ASSERT_TRUE(h.send(c[1], "Again").ok());
    auto again = h.wait_done(c[1], 2);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["status"], "complete");
    auto starts = h.fake_log("argv");
    // Five first starts and one more for c[1], whose child is therefore the last in the log.
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(value_after(argv_of(starts.back()), "--resume"), conversation->meta.claude_session_id);
    // The new child makes four idle once more, and now c[3] has waited longest.
    EXPECT_TRUE(eventually([&] { return process_gone(children[2]); }));
    EXPECT_EQ(sessions_of(h), 3u);
}

// A session keeps the settings it started with, so a change that matters to it has to end it; the
// next message then starts a child with the new ones. An idle session ends soon after the save,
// without waiting for a message.
TEST(ChatSessionLifetime, SavingSettingsRetiresSessionsOnlyWhenTheirFingerprintChanged) {
    struct Case {
        char const* name;
        std::function<void(Settings&)> edit;
        // With 0 the test expects the child to end and a second start to follow; with 1 it expects
        // the same child to answer again.
        std::size_t sessions_after;
    };
    Case const cases[] = {
        {"theme only", [](Settings& s) { s.appearance.theme = Theme::Light; }, 1},
        {"owner's name", [](Settings& s) { s.profile.name = "Ada"; }, 0},
        {"extra server switched on", [](Settings& s) {
             s.mcpServers.push_back(McpServerConfig{"x", "X", "http", {}, {}, {}, "http://127.0.0.1:9", {}, true});
         }, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        auto id = h.new_conversation();
        ASSERT_TRUE(h.send(id, "Hello").ok());
        ASSERT_TRUE(h.wait_done(id));
        ASSERT_TRUE(settings::update(h.app(), c.edit));
        if (c.sessions_after == 0) {
            EXPECT_TRUE(eventually([&] { return sessions_of(h) == 0; }));
            EXPECT_TRUE(eventually([&] { return !h.fake_log("exit").empty(); }));
            ASSERT_TRUE(h.send(id, "Again").ok());
            ASSERT_TRUE(h.wait_done(id, 2));
            EXPECT_EQ(h.fake_log("argv").size(), 2u);
        } else {
            // The next turn goes to the same child: nothing retired it.
            ASSERT_TRUE(h.send(id, "Again").ok());
            ASSERT_TRUE(h.wait_done(id, 2));
            EXPECT_EQ(h.fake_log("argv").size(), 1u);
            EXPECT_EQ(sessions_of(h), 1u);
            EXPECT_TRUE(h.fake_log("exit").empty());
        }
    }
}

// Deleting has to end the turn as well as remove the file. The end of the turn is still reported,
// as stopped, although its conversation is being removed.
TEST(ChatSessionLifetime, DeletingAConversationWhileItStreamsStopsTheTurnAndEndsTheChild) {
    EngineHarness h({.scenario = {{"turns", Json::array({Json::array({{{"text", "Working on it"}}, {{"hang", true}}})})}}});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Hello").ok());
    ASSERT_TRUE(eventually([&] { return !h.chat_events(id, "textDelta").empty(); }));
    ASSERT_TRUE(h.t().call("conversation_delete", {{"id", id}}).ok());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "stopped");
    auto pid = h.fake_log("argv")[0]["pid"].get<int>();
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    auto path = chat::store::conversation_path(h.app(), id);
    ASSERT_TRUE(path);
    // Looked at after the child has gone, so a save made while the turn was ending would show up
    // here as a file that came back.
    EXPECT_FALSE(std::filesystem::exists(*path));
}

// The log has to say which conversation failed and why, without quoting what the owner wrote.
TEST(ChatSessionFailures, AFailedReplyIsLoggedOnceWithItsReasonAndNeverTheMessage) {
    LogCapture logs;
    Json const failed = {{"result", {{"is_error", true}, {"subtype", "error_during_execution"}, {"result", ""},
                                     {"errors", {"Connection refused by the API"}}}}};
    EngineHarness h({.scenario = {{"turns", Json::array({Json::array({failed})})}}});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "my private question about the bank").ok());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "error");
    std::vector<std::string> failures;
    for (auto const& r : logs.records()) {
        // Looks at the records of all levels that were captured, not only the warning, because the
        // text could slip out in a debug line as well.
        EXPECT_EQ(r.message.find("private question"), std::string::npos) << r.message;
        if (r.level == log::Level::Warn && r.message.find(" failed: ") != std::string::npos)
            failures.push_back(r.message);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr(id));
    EXPECT_THAT(failures[0], HasSubstr("Connection refused by the API"));
}

// An exit code is worth a log line when the child ended unexpectedly. After a shutdown by the
// engine it says nothing, even if it is not zero, as in the first case.
TEST(ChatSessionFailures, TheExitCodeIsLoggedOnlyForAnExitOrvoDidNotCause) {
    struct Case {
        char const* name;
        Json scenario;
        bool ours;
    };
    Case const cases[] = {
        // Like the real program, the fake answers its closed input with exit code 1.
        {"closed by Orvo", {{"eof_exit", 1}}, true},
        {"died on its own", {{"turns", Json::array({Json::array({{{"text", "Half"}}, {{"crash", 3}}})})}}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        EngineHarness h({.scenario = c.scenario});
        auto id = h.new_conversation();
        ASSERT_TRUE(h.send(id, "Hello").ok());
        ASSERT_TRUE(h.wait_done(id));
        if (c.ours)
            chat::engine::stop_all_sessions(h.app());
        // The fake logs its own exit, which shows that the child ended but not that the engine has
        // noticed; the waits below cover that part.
        ASSERT_TRUE(eventually([&] { return !h.fake_log("exit").empty(); }));
        // A session can leave the list before its exit status is read, so a crash waits for its log line.
        if (c.ours)
            ASSERT_TRUE(eventually([&] { return sessions_of(h) == 0; }));
        else
            ASSERT_TRUE(eventually([&] { return count_containing(logs, "exited with") > 0; }));
        // Closes any session that remains before the lines are counted. In the first case the list
        // is already empty.
        chat::engine::stop_all_sessions(h.app());
        EXPECT_EQ(count_containing(logs, "exited with"), c.ours ? 0u : 1u);
        if (!c.ours) {
            EXPECT_EQ(count_containing(logs, "exited with exit code 3"), 1u);
        }
    }
}

// A retry repeats the last question without adding it again. The session still remembers the
// failed turn, so a second child resumes it at a point before that turn, and the reply is filled
// in anew under its old id.
TEST(ChatRetry, RepeatsTheFailedTurnOnASessionCutBackToBeforeIt) {
    Json const failed = {{"result", {{"is_error", true}, {"subtype", "error_during_execution"}, {"result", ""},
                                     {"errors", {"Connection refused by the API"}}}}};
    // The first child answers one question and fails the second. The resumed child gives "Second
    // answer" on its first turn, so that text can only have come from the retry.
    Json scenario = {
        {"turns", Json::array({Json::array({{{"text", "First answer"}}, {{"result", {{"result", "First answer"}}}}}),
                               Json::array({failed})})},
        {"on_resume",
         {{"turns", Json::array({Json::array({{{"text", "Second answer"}}, {{"result", {{"result", "Second answer"}}}}})})}}}};
    EngineHarness h({.scenario = scenario});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Question one").ok());
    ASSERT_TRUE(h.wait_done(id, 1));
    auto asked = h.send(id, "Question two");
    ASSERT_TRUE(asked.ok());
    auto second_user = asked.value.value("userMessageId", "");
    auto failed_reply = h.wait_done(id, 2);
    ASSERT_TRUE(failed_reply);
    ASSERT_EQ((*failed_reply)["status"], "error");

    auto retried = h.t().call("chat_retry", {{"conversationId", id}});
    ASSERT_TRUE(retried.ok()) << retried.message();
    EXPECT_EQ(retried.value["userMessageId"], second_user);
    // The retried reply keeps the failed one's id, which lets it take that reply's place instead
    // of standing next to it.
    EXPECT_EQ(retried.value["assistantMessageId"], (*failed_reply)["id"]);
    // Replies are counted by their end: the first answer, the failed one, and now the retried one.
    auto answer = h.wait_done(id, 3);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["status"], "complete");
    EXPECT_EQ((*answer)["blocks"][0]["text"], "Second answer");
    EXPECT_TRUE(h.chat_events(id, "userMessage").size() == 2u) << "the retry adds no user message";

    auto starts = h.fake_log("argv");
    ASSERT_EQ(starts.size(), 2u);
    auto argv = argv_of(starts[1]);
    auto session = chat::store::load(h.app(), id);
    ASSERT_TRUE(session);
    EXPECT_EQ(value_after(argv, "--resume"), session->meta.claude_session_id);
    // The point to resume at is an id from the child's own session, so the test asks only that
    // there is one. The turn to drop is named by the owner's message id.
    auto anchor = value_after(argv, "--resume-session-at");
    ASSERT_TRUE(anchor);
    EXPECT_FALSE(anchor->empty());
    EXPECT_EQ(value_after(argv, "--resume-drops-turn"), second_user);

    // The resumed child is told the question once; the conversation holds each question once.
    std::size_t told = 0;
    for (auto const& record : h.fake_log("stdin"))
        if (record["stdin"].get<std::string>().find("Question two") != std::string::npos)
            ++told;
    EXPECT_EQ(told, 2u) << "once to the first child, once to the resumed one";
    auto& messages = session->messages;
    // Question, answer, question, retried answer: the failed reply was replaced in place and kept
    // its position, 3.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2].id, second_user);
    EXPECT_EQ(messages[3].id, (*failed_reply)["id"]);
    EXPECT_EQ(messages[3].status, chat::store::MessageStatus::Complete);

    // A new conversation has no turn to repeat, so the retry is refused.
    auto nothing = h.t().call("chat_retry", {{"conversationId", h.new_conversation()}});
    EXPECT_EQ(nothing.code(), "empty");
}

// Claude Code's result line carries the session's running total, and a child resuming the session goes on from
// the total its earlier child reached: a retried reply costs what its own request cost.
TEST(ChatRetry, CostsWhatTheRetriedReplyCost) {
    // Builds a result line with the given running total. The error fields are merged in, so a
    // failed request still carries its cost.
    auto const result = [](double total, bool error = false) {
        Json r = {{"total_cost_usd", total}};
        if (error)
            r.update({{"is_error", true}, {"subtype", "error_during_execution"}, {"errors", {"Overloaded"}}});
        return Json{{"result", r}};
    };
    struct Case {
        char const* name;
        double resumed_total;  // what the retry's child reports
        double retried_cost;   // what the retried reply shows
        double next_total;     // the following turn in that child
        double next_cost;
    };
    // The first child reached 0.000416. In the first case the retry reports 0.000624, and the
    // difference is 0.000208. In the second it reports 0.000208, less than what was reached
    // before, so the child must have started from zero and the figure counts in full.
    Case const cases[] = {
        // The pinned Claude Code: each request of the stand-in costs $0.000208, and the resumed child says 0.000624.
        {"running total carried over", 0.000624, 0.000208, 0.000832, 0.000208},
        {"child counting from zero", 0.000208, 0.000208, 0.000416, 0.000208},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Json scenario = {
            {"turns", Json::array({Json::array({{{"text", "One"}}, result(0.000208)}),
                                   Json::array({result(0.000416, true)})})},
            {"on_resume",
             {{"turns", Json::array({Json::array({{{"text", "Two"}}, result(c.resumed_total)}),
                                     Json::array({{{"text", "Three"}}, result(c.next_total)})})}}}};
        EngineHarness h({.scenario = scenario});
        auto id = h.new_conversation();
        ASSERT_TRUE(h.send(id, "Question one").ok());
        auto first = h.wait_done(id, 1);
        ASSERT_TRUE(first);
        EXPECT_DOUBLE_EQ((*first)["usage"]["costUsd"].get<double>(), 0.000208);
        ASSERT_TRUE(h.send(id, "Question two").ok());
        auto failed = h.wait_done(id, 2);
        ASSERT_TRUE(failed);
        // The total rose from 0.000208 to 0.000416, so the failed reply shows the difference.
        EXPECT_DOUBLE_EQ((*failed)["usage"]["costUsd"].get<double>(), 0.000208) << "a failed request is paid too";

        ASSERT_TRUE(h.t().call("chat_retry", {{"conversationId", id}}).ok());
        auto retried = h.wait_done(id, 3);
        ASSERT_TRUE(retried);
        ASSERT_EQ((*retried)["status"], "complete");
        // Compared with a small tolerance, as subtracting such totals need not give exactly
        // 0.000208 in floating point.
        EXPECT_NEAR((*retried)["usage"]["costUsd"].get<double>(), c.retried_cost, 1e-12);
        ASSERT_TRUE(h.send(id, "Question three").ok());
        auto next = h.wait_done(id, 4);
        ASSERT_TRUE(next);
        // The following turn is measured against the resumed child's last total: 0.000832 less
        // 0.000624, or 0.000416 less 0.000208.
        EXPECT_NEAR((*next)["usage"]["costUsd"].get<double>(), c.next_cost, 1e-12);
        // The third question went to the child started by the retry, so its cost was worked out
        // within one process.
        EXPECT_EQ(h.fake_log("argv").size(), 2u);

        auto stored = chat::store::load(h.app(), id);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->messages.size(), 6u);
        // Message 3 is the retried reply, after two questions and the first answer. A cost that
        // was not stored reads as -1 and fails the comparison.
        EXPECT_NEAR(stored->messages[3].usage->cost_usd.value_or(-1), c.retried_cost, 1e-12);
    }
}

}  // namespace
}  // namespace orvo::test
