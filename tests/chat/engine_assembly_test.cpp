// Streaming answer assembly, the closing of an answer, and the throttled saving of a streaming answer.
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat/engine/session/assembly.h"
#include "chat/engine/session/persist.h"
#include "chat/engine/session/reader.h"
#include "chat/store/store.h"
#include "common/time_text.h"
#include "claude/activity.h"
#include "engine_fixture.h"

namespace orvo::test {
namespace {

namespace session = chat::engine::session;
using chat::engine::AnswerBookkeeping;

// The helpers from here on build the stream events by hand. The id given here is what later links
// a complete message to the blocks already streamed under it.
Json start(std::string id) { return {{"type", "message_start"}, {"message", {{"id", id}}}}; }
Json block_start(int index, Json block) { return {{"type", "content_block_start"}, {"index", index}, {"content_block", block}}; }
Json delta(int index, Json d) { return {{"type", "content_block_delta"}, {"index", index}, {"delta", d}}; }
Json text_delta(int index, std::string text) { return delta(index, {{"type", "text_delta"}, {"text", text}}); }
Json block_stop(int index) { return {{"type", "content_block_stop"}, {"index", index}}; }
Json tool_use(std::string id, std::string name, Json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}};
}

// Takes the names from the JSON form of the events, so the tests compare what a receiver reads
// rather than C++ variant types.
std::vector<std::string> types(session::Events const& events) {
    std::vector<std::string> out;
    for (auto const& e : events)
        out.push_back(chat::store::to_json(e)["type"]);
    return out;
}

// Runs the assembly functions on one shared bookkeeping and collects the events they return, in
// order. The answer's blocks and the events therefore build up across calls, and a test that wants
// just the later events clears the list first.
struct Assembly {
    AnswerBookkeeping book;
    session::Events events;
    Assembly() {
        book.answer.id = "answer-1";
        book.conversation_id = "c1";
    }
    void stream(Json const& event) { add(session::apply_stream_event(book, event)); }
    void assistant(Json const& message) { add(session::apply_assistant_message(book, message)); }
    void results(Json const& message) { add(session::apply_tool_results(book, message)); }
    void add(session::Events more) {
        for (auto& e : more)
            events.push_back(std::move(e));
    }
    // Both at() and std::get throw on a wrong position or block kind, so a mistaken index ends the
    // test instead of reading another block.
    chat::store::ToolBlock const& tool(std::size_t at) { return std::get<chat::store::ToolBlock>(book.answer.blocks.at(at)); }
};

TEST(ChatAssembly, StreamedTextIsNotAddedAgainFromTheCompleteMessage) {
    Assembly a;
    a.stream(start("msg_1"));
    // Opening an empty text block gives no event; the two events expected below come from the two
    // deltas.
    a.stream(block_start(0, {{"type", "text"}, {"text", ""}}));
    a.stream(text_delta(0, "Hel"));
    a.stream(text_delta(0, "lo"));
    a.stream(block_stop(0));
    // Carries the id that was streamed, so its "Hello" must neither repeat the text nor add a
    // second block.
    a.assistant({{"id", "msg_1"}, {"content", {{{"type", "text"}, {"text", "Hello"}}}}});
    EXPECT_EQ(types(a.events), (std::vector<std::string>{"textDelta", "textDelta"}));
    ASSERT_EQ(a.book.answer.blocks.size(), 1u);
    EXPECT_EQ(std::get<chat::store::TextBlock>(a.book.answer.blocks[0]).text, "Hello");

    // A message that was never streamed arrives in one piece.
    a.assistant({{"id", "msg_2"}, {"content", {{{"type", "text"}, {"text", "More."}}}}});
    // The unknown id msg_2 adds one event, the third in total, holding the whole text.
    ASSERT_EQ(a.events.size(), 3u);
    EXPECT_EQ(chat::store::to_json(a.events[2])["text"], "More.");
}

TEST(ChatAssembly, ToolInputFromPiecesGivesOneToolStartWithTheParsedInput) {
    Assembly a;
    a.stream(start("msg_1"));
    a.stream(block_start(0, tool_use("t1", "Read", Json::object())));
    // Neither piece is valid JSON alone. They have to be joined and parsed when the block stops,
    // which is why no event exists before that.
    a.stream(delta(0, {{"type", "input_json_delta"}, {"partial_json", R"({"file_path":)"}}));
    a.stream(delta(0, {{"type", "input_json_delta"}, {"partial_json", R"("/tmp/notes.md"})"}}));
    EXPECT_TRUE(a.events.empty());
    a.stream(block_stop(0));
    ASSERT_EQ(types(a.events), std::vector<std::string>{"toolStart"});
    auto started = chat::store::to_json(a.events[0])["block"];
    EXPECT_EQ(started["input"], (Json{{"file_path", "/tmp/notes.md"}}));
    EXPECT_EQ(started["status"], "running");
    EXPECT_EQ(started["title"], a.tool(0).title);
    // The title has to be worked out again from the parsed input. One made when the block opened
    // would still describe a Read without a file.
    EXPECT_NE(a.tool(0).title, claude::protocol::describe_tool_use("Read", Json::object()));

    // The complete message replaces the input but starts nothing twice.
    a.assistant({{"id", "msg_1"}, {"content", {tool_use("t1", "Read", {{"file_path", "/tmp/other.md"}})}}});
    // The start was announced at block stop, so the complete message changes the stored input
    // without another event.
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.tool(0).input, (Json{{"file_path", "/tmp/other.md"}}));
}

TEST(ChatAssembly, BrokenOrOpenToolInputStillStartsTheTool) {
    Assembly a;
    a.stream(start("msg_1"));
    a.stream(block_start(0, tool_use("t1", "Bash", Json::object())));
    // This input is never finished, and the second tool receives no input at all.
    a.stream(delta(0, {{"type", "input_json_delta"}, {"partial_json", "{\"command\": "}}));
    a.stream(block_start(1, tool_use("t2", "Glob", Json::object())));
    a.stream({{"type", "message_stop"}});  // closes both blocks
    EXPECT_EQ(types(a.events), (std::vector<std::string>{"toolStart", "toolStart"}));
    // Input that cannot be parsed becomes an empty object, and the title is made from that, so the
    // tool still shows up.
    EXPECT_EQ(a.tool(0).input, Json::object());
    EXPECT_EQ(a.tool(0).title, claude::protocol::describe_tool_use("Bash", Json::object()));
}

TEST(ChatAssembly, UnmappedDeltasAndIndicesOfANewMessage) {
    Assembly a;
    a.stream(start("msg_1"));
    // No block was opened at index 3. A thinking delta is still announced but leaves nothing in
    // the answer.
    a.stream(delta(3, {{"type", "thinking_delta"}, {"thinking", "hmm"}}));
    EXPECT_TRUE(a.book.answer.blocks.empty());
    // Text is treated differently: without a block start it opens a block of its own, so no words
    // are lost.
    a.stream(text_delta(3, "Hi"));
    ASSERT_EQ(a.book.answer.blocks.size(), 1u);
    // Block indices count from the start of each message, so a new message must forget the old
    // mapping. Otherwise " there" would be appended to "Hi" in the first block.
    a.stream(start("msg_2"));
    a.stream(text_delta(3, " there"));  // index 3 again, now of the second message
    ASSERT_EQ(a.book.answer.blocks.size(), 2u);
    EXPECT_EQ(std::get<chat::store::TextBlock>(a.book.answer.blocks[0]).text, "Hi");
    EXPECT_EQ(types(a.events), (std::vector<std::string>{"thinkingDelta", "textDelta", "textDelta"}));
}

TEST(ChatAssembly, ToolResultsEndTheirBlockUnlessTheToolWasRefused) {
    Assembly a;
    // These tools arrive in a complete message without any streaming before it, and still get
    // blocks that results can find by id.
    a.assistant({{"id", "m"}, {"content", {tool_use("t1", "Read", Json::object()), tool_use("t2", "Bash", Json::object())}}});
    // The refusal comes before the results, which is the order that lets a late result try to
    // overwrite it.
    auto denied = session::mark_tool_denied(a.book, "t2", "Not allowed.");
    ASSERT_TRUE(denied);
    // Drops the start events, so the list below holds what the results caused.
    a.events.clear();
    a.results({{"content",
                {{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", std::string(3000, 'x')}},
                 {{"type", "tool_result"}, {"tool_use_id", "t2"}, {"content", "ran anyway"}, {"is_error", true}},
                 {{"type", "tool_result"}, {"tool_use_id", "nobody"}, {"content", "lost"}}}}});
    // Three results but two events: the id "nobody" matches no block and is passed over, while the
    // refused tool still gets an end event.
    ASSERT_EQ(types(a.events), (std::vector<std::string>{"toolEnd", "toolEnd"}));
    EXPECT_EQ(a.tool(0).status, chat::store::ToolStatus::Done);
    // Output of 3000 characters is cut to 2000, with an ellipsis added to mark the cut.
    EXPECT_EQ(*a.tool(0).output, std::string(2000, 'x') + "\u2026");
    // The refusal stands: neither the status nor the text is replaced by the later "ran anyway".
    EXPECT_EQ(a.tool(1).status, chat::store::ToolStatus::Denied);
    EXPECT_EQ(a.tool(1).output, std::optional<std::string>("Not allowed."));
}

TEST(ChatAnswerClosing, OpenToolsAndBlankTextAreSettledByTheFinalStatus) {
    // The same blocks are closed once per final status, since that status decides what becomes of
    // a tool still running.
    struct Case {
        char const* name;
        chat::store::MessageStatus status;
        chat::store::ToolStatus running_becomes;
        std::optional<std::string> running_output;
    };
    Case const cases[] = {
        {"complete", chat::store::MessageStatus::Complete, chat::store::ToolStatus::Done, std::nullopt},
        {"stopped", chat::store::MessageStatus::Stopped, chat::store::ToolStatus::Error, "Interrupted before the tool finished."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerBookkeeping book;
        // Of these five blocks, the whitespace text and the empty thinking block are dropped.
        // Three remain, so the tools move from positions 1 and 2 to 0 and 1.
        book.answer.blocks = {chat::store::TextBlock{"  \n "}, chat::store::ToolBlock{"t1", "Bash", "", {}, chat::store::ToolStatus::Running, {}},
                              chat::store::ToolBlock{"t2", "Read", "", {}, chat::store::ToolStatus::Pending, "partial"},
                              chat::store::ThinkingBlock{""}, chat::store::TextBlock{"Done."}};
        // Set by hand so that the check at the end can show that closing the answer clears it.
        book.unsaved = true;
        session::finish_turn(book, c.status, std::nullopt, std::nullopt);
        ASSERT_EQ(book.answer.blocks.size(), 3u);
        auto const& running = std::get<chat::store::ToolBlock>(book.answer.blocks[0]);
        auto const& pending = std::get<chat::store::ToolBlock>(book.answer.blocks[1]);
        EXPECT_EQ(running.status, c.running_becomes);
        EXPECT_EQ(running.output, c.running_output);
        // Output that a tool already has is kept under both statuses; the interruption text fills
        // in where there is none.
        EXPECT_EQ(pending.output, std::optional<std::string>("partial"));
        EXPECT_EQ(book.answer.status, c.status);
        EXPECT_FALSE(book.unsaved);
    }
}

// A steady stream of deltas 100 ms apart is written at the snapshot rate, while every delta reaches the UI.
TEST(ChatAnswerSaving, DeltasAreSavedAtTheSnapshotRateNotOnEveryDelta) {
    // Time moves when the test advances the clock, so the five seconds of streaming pass without
    // waiting.
    EngineHarness h({.manual_clock = true});
    auto id = h.new_conversation();
    auto engine = h.engine();
    auto conversation = chat::store::load(h.app(), id);
    ASSERT_TRUE(conversation);

    // The unfinished answer is stored before any delta arrives, so the conversation already has
    // the message whose blocks the snapshots fill in.
    chat::store::ChatMessage answer;
    answer.id = "answer-1";
    answer.role = chat::store::MessageRole::Assistant;
    answer.created_at = time_text::format_rfc3339_ms(time_text::now_unix_ms());
    answer.status = chat::store::MessageStatus::Streaming;
    conversation->messages.push_back(answer);
    ASSERT_TRUE(chat::store::save_message(h.app(), *conversation));

    // The turn and its session are put together by hand instead of through chat_send, so the test
    // alone decides which lines arrive and when.
    auto turn = std::make_unique<chat::engine::ChatTurn>();
    turn->book.answer = answer;
    turn->book.conversation_id = id;
    // The snapshot interval is measured from here; without it the first save would not fall at a
    // known time.
    turn->book.last_save = h.clock().now();
    auto sess = std::make_shared<chat::engine::ChatSession>(h.app().runtime().io().get_executor(), id, 0,
                                                            ClaudeMode::Subscription, chat::engine::SessionTempFiles{},
                                                            h.clock().now());
    // Taken before the turn is moved into the slot, because the local pointer is null after that.
    auto snapshots = turn->book.snapshots;
    sess->slot = chat::engine::TurnSlot{std::move(turn), std::nullopt};
    // Events from creating the conversation and saving the answer would otherwise add to the
    // updates counted below.
    h.t().events().clear();

    // Wraps an event the way the program prints it, so the lines pass through the reader and not
    // just the assembly.
    auto line = [](Json event) { return Json{{"type", "stream_event"}, {"event", event}}.dump(); };
    session::handle_output_line(engine->shared, sess, line(start("msg_1")));
    session::handle_output_line(engine->shared, sess, line(block_start(0, {{"type", "text"}, {"text", ""}})));
    // The clock moves before each delta, so the 15th arrives at 1.5 s, the 30th at 3.0 s and the
    // 45th at 4.5 s.
    for (int i = 0; i < 50; ++i) {
        h.clock().advance(100ms);
        session::handle_output_line(engine->shared, sess, line(text_delta(0, "w ")));
    }
    EXPECT_EQ(h.chat_events(id, "textDelta").size(), 50u);
    // Snapshots at 1.5 s, 3.0 s and 4.5 s of the 5 s stream, written off the reader's thread; one that comes
    // while another is being written replaces the one waiting, so at most three saves, each announced.
    snapshots->wait_written();
    auto saves = h.t().events().named("chat://event");
    std::size_t updates = 0;
    for (auto const& e : saves)
        if (e.payload.value("type", "") == "conversationUpdated")
            ++updates;
    // How many snapshots get replaced while waiting depends on the writing thread, so the count is
    // a range and not a fixed number.
    EXPECT_GE(updates, 1u);
    EXPECT_LE(updates, 3u);
    auto stored = chat::store::load(h.app(), id);
    ASSERT_TRUE(stored);
    auto const& saved = stored->messages.back();
    ASSERT_EQ(saved.blocks.size(), 1u);
    // The last snapshot is never replaced, so the stored size is exact: 45 deltas of two
    // characters up to 4.5 s. The five later deltas reached the events but not the file.
    EXPECT_EQ(std::get<chat::store::TextBlock>(saved.blocks[0]).text.size(), 2u * 45);
}

}  // namespace
}  // namespace orvo::test

namespace orvo::chat::engine::session {
namespace {

// Checks the choice of wording by error status and the count of tries, which is read from attempt
// and max_retries.
TEST(ChatRetryNotice, SaysWhatClaudeCodeIsRetryingAndHowOften) {
    struct Case {
        char const* line;
        char const* text;
    };
    // A null status means that no answer came back, hence "can't reach". 529 and 429 have wording
    // of their own, and another status such as 404 is shown as a number.
    Case const cases[] = {
        // What the real program prints while its API refuses connections.
        {R"({"type":"system","subtype":"api_retry","attempt":3,"max_retries":10,"retry_delay_ms":2050,"error_status":null,"error":"unknown"})",
         "Can't reach Claude right now \u2014 trying again (3 of 10)\u2026"},
        {R"({"subtype":"api_retry","attempt":1,"max_retries":10,"error_status":529})",
         "Claude is busy right now \u2014 trying again (1 of 10)\u2026"},
        {R"({"subtype":"api_retry","attempt":2,"max_retries":4,"error_status":429})",
         "Claude is limiting requests right now \u2014 trying again (2 of 4)\u2026"},
        {R"({"subtype":"api_retry","attempt":1,"max_retries":2,"error_status":404})",
         "Claude answered with an error (404) \u2014 trying again (1 of 2)\u2026"},
        {R"({"subtype":"api_retry","attempt":"x"})", "Can't reach Claude right now \u2014 trying again\u2026"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        // The last case has a text as its attempt, no maximum and no status. The notice then
        // leaves out the count and uses the "can't reach" wording instead of failing.
        EXPECT_EQ(retry_notice(nlohmann::json::parse(c.line)), c.text);
    }
}

}  // namespace
}  // namespace orvo::chat::engine::session
