/*
 * Pins down the JSON form of conversations, the index and chat events: which input is accepted,
 * how bad input is reported and which bytes are written. Whole conversations go from text through
 * the parser and the store's writer and are compared with golden files. Other tests join
 * separately rendered pieces and compare them with the rendering of the whole tree, or check small
 * values against literal JSON. Most comparisons are on exact text, so a change in key order,
 * spacing or null handling shows up as a failure.
 */
#include <gtest/gtest.h>

#include "chat/fixture.h"
#include "chat/store/events.h"
#include "chat/store/records.h"
#include "chat/store/store.h"

namespace orvo::chat::store {
namespace {

// ORVO_CHAT_GOLDEN has to be defined by the build as the path of the folder with the reference
// files.
std::filesystem::path golden(std::string_view name) { return std::filesystem::path(ORVO_CHAT_GOLDEN) / name; }

// A conversation read from `input` and written back through the store's writer.
std::string rewrite(std::string_view input, test::TempDir const& dir) {
    // ASSERT macros need a function that returns void, so a failed read is recorded with EXPECT
    // and then left through an explicit return, before `read` is dereferenced. Each call writes
    // the same out.json, so a second call with the same `dir` replaces the first result; callers
    // keep the returned string, not the file.
    auto read = parse_conversation(input);
    EXPECT_TRUE(read) << read.error().text();
    if (!read) return {};
    auto target = dir / "out.json";
    auto written = store::write_conversation(target, read->meta, read->messages);
    EXPECT_TRUE(written);
    return test::read_file(target);
}

TEST(ConversationRecords, MinimalFileReadsWithDefaultsAndRewritesToGolden) {
    auto read = parse_conversation(test::read_file(golden("minimal_input.json")));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->meta.id, "c1");
    // An absent optional must stay without a value, while absent plain strings such as `preview`
    // and `cwd` become empty. The difference reaches the written form: a summary built from four
    // strings gives "projectId":null but "cwd":"", as the conversationUpdated case further down
    // shows.
    EXPECT_FALSE(read->meta.project_id);
    EXPECT_FALSE(read->meta.pinned);
    EXPECT_EQ(read->meta.message_count, 0u);
    EXPECT_EQ(read->meta.preview, "");
    EXPECT_EQ(read->meta.cwd, "");
    EXPECT_FALSE(read->meta.claude_session_id);
    EXPECT_FALSE(read->meta.model);
    EXPECT_TRUE(read->messages.empty());

    test::TempDir dir;
    EXPECT_EQ(rewrite(test::read_file(golden("minimal_input.json")), dir), test::read_file(golden("minimal_written.json")));
}

// Unknown keys vanish, a key that differs only in case is unknown, `type` moves first, a null tool output
// is left out, absent optionals become null, nested tool input survives as it was.
TEST(ConversationRecords, FullFileRewritesToGolden) {
    test::TempDir dir;
    auto written = rewrite(test::read_file(golden("full_input.json")), dir);
    EXPECT_EQ(written, test::read_file(golden("full_written.json")));

    // Reading the output again proves that the written text is itself valid input and that the
    // values, not just the bytes, came through.
    auto again = parse_conversation(written);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->meta.pinned);
    auto const& first = again->messages[0];
    EXPECT_EQ(std::get<TextBlock>(first.blocks[0]).text, "Line one\nquote \" backslash \\ caf\u00e9 \u2603");
    ASSERT_TRUE(again->messages[1].usage);
    // Compared exactly, without a tolerance: a cost this small must not be rounded away or lose
    // digits on its way through the text.
    EXPECT_EQ(again->messages[1].usage->cost_usd, 1e-7);
    EXPECT_FALSE(again->messages[1].usage->duration_ms);
    // The first rewrite may drop and reorder keys; the second must change nothing. Otherwise a
    // file would keep changing each time it is loaded and saved.
    EXPECT_EQ(rewrite(written, dir), written);
}

// A file is put together from each message's own rendering, so that a save renders only what changed; the
// bytes are the whole tree's, with no messages, one, and several, a bad UTF-8 byte among them.
TEST(ConversationRecords, FileFromRenderedMessagesIsTheWholeTreesRendering) {
    auto read = parse_conversation(test::read_file(golden("full_input.json")));
    ASSERT_TRUE(read) << read.error().text();
    auto messages = read->messages;
    // With the odd message added there are at least three, so the last count below differs from 0
    // and 1 and really covers several messages.
    ASSERT_GE(messages.size(), 2u);
    auto odd = messages[0];
    odd.id = "m-odd";
    // \xC3 opens a two-byte UTF-8 sequence, but the space after it is no continuation byte. Both
    // ways of rendering have to treat it alike; the test does not fix what it turns into.
    odd.blocks = {TextBlock{"bad \xC3 byte\n\tand a tab"}};
    messages.push_back(odd);
    // These counts cover the places where joining pieces can go wrong: an empty list, a single
    // element without a separator, and separators between several.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, messages.size()}) {
        Conversation conversation{read->meta, {messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count)}};
        std::vector<std::string> rendered;
        for (auto const& m : conversation.messages) rendered.push_back(render_file_message(m));
        EXPECT_EQ(render_conversation_file(conversation.meta, rendered), render_pretty(to_json(conversation)))
            << count << " messages";
    }
}

// The index file is put together the same way from its entries.
TEST(ConversationRecords, IndexFromRenderedEntriesIsTheWholeListsRendering) {
    auto read = parse_conversation(test::read_file(golden("full_input.json")));
    ASSERT_TRUE(read) << read.error().text();
    auto other = read->meta;
    other.id = "c2";
    other.title = "bad \xC3 title \"quoted\"\n";
    other.model.reset();
    // The first summary appears twice on purpose: the index rendering must keep duplicates and the
    // given order, and not merge entries by id.
    std::vector<ConversationMeta> const all{read->meta, other, read->meta};
    // The bound is inclusive, so the counts run 0, 1, 2, 3 and take in both the empty list and the
    // full one.
    for (std::size_t count = 0; count <= all.size(); ++count) {
        std::vector<ConversationMeta> metas(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
        std::vector<std::string> entries;
        for (auto const& m : metas) entries.push_back(render_index_entry(m));
        EXPECT_EQ(render_index_file(entries), render_pretty(to_json(metas))) << count << " entries";
    }
}

TEST(ConversationRecords, RefusesBrokenFilesWithTheirPosition) {
    struct Case {
        std::string_view name;
        std::string_view text;
        // Searched for within the error text, so a case may give the message alone or the message
        // with its position.
        std::string_view error;
    };
    Case const cases[] = {
        {"duplicate meta key", "{\n  \"pinned\": true,\n  \"pinned\": false\n}", "duplicate field `pinned` at line 3 column 3"},
        {"missing updatedAt", R"({"id":"a","title":"t","createdAt":"x"})", "missing field `updatedAt` at line 1 column 1"},
        {"messages twice", R"({"messages":[],"messages":[]})", "duplicate field `messages`"},
        {"message without status",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[]}]})",
         "missing field `status`"},
        {"null attachments",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[],"status":"complete","attachments":null}]})",
         "invalid type: null, expected a sequence"},
        {"tool status as message status",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[],"status":"done"}]})",
         "unknown variant `done`, expected `complete`, `streaming`, `error` or `stopped`"},
        {"block kind in other case",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[{"type":"Text","text":"a"}],"status":"complete"}]})",
         "unknown variant `Text`, expected `text`, `thinking` or `tool`"},
        {"block without type",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[{"text":"a"}],"status":"complete"}]})",
         "missing field `type`"},
        {"message count beyond 32 bits", R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messageCount":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"negative size",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[],"status":"complete","attachments":[{"id":"i","name":"n","path":"p","mime":"m","size":-1,"kind":"pdf"}]}]})",
         "invalid value: integer `-1`, expected u64"},
        {"fractional size",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[],"status":"complete","attachments":[{"id":"i","name":"n","path":"p","mime":"m","size":1.5,"kind":"pdf"}]}]})",
         "invalid type: floating point `1.5`, expected u64"},
        {"usage without output tokens",
         R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","messages":[{"id":"m","role":"user","createdAt":"x","blocks":[],"status":"complete","usage":{"inputTokens":1}}]})",
         "missing field `outputTokens`"},
        {"pinned as text", R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y","pinned":"true"})",
         "invalid type: string, expected a boolean"},
        {"trailing text", R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y"} x)", "trailing characters at line 1 column 56"},
        {"second value", R"({"id":"a","title":"t","createdAt":"x","updatedAt":"y"}{})", "trailing characters"},
        {"empty file", "", "EOF while parsing a value"},
        {"not an object", "[]", "invalid type: sequence, expected struct Conversation"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_conversation(c.text);
        // Has to stop the test when a text is accepted, because the next lines use the error,
        // which exists only after a failed read.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code(), "json");
        EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
    }
}

TEST(ConversationRecords, ToolInputOfAnyTypeSurvivesAsItWas) {
    // Covers scalars as well as containers, since a tool's input is not limited to an object. Each
    // object here has a single key, so the order of keys is not tested.
    for (std::string_view input : {"null", "42", "-1.25", "\"text\"", "[1,[2,[3]]]", R"({"a":{"b":{"c":[{"d":null}]}}})"}) {
        SCOPED_TRACE(input);
        auto text = std::string(R"({"type":"tool","id":"t","name":"n","title":"x","status":"running","input":)") +
                    std::string(input) + "}";
        auto node = jdoc::parse(text);
        ASSERT_TRUE(node);
        auto block = read_block(*node);
        ASSERT_TRUE(block) << block.error().text();
        // Both sides go through dump(), so spacing in the source text does not matter, but the
        // kind of number does: 42 must not come back as 42.0.
        EXPECT_EQ(to_json(*block)["input"].dump(), nlohmann::ordered_json(nlohmann::json::parse(input)).dump());
        // A block without output leaves the key out altogether, unlike the toolEnd event below,
        // which writes it as null.
        EXPECT_FALSE(to_json(*block).contains("output"));
    }
}

TEST(ConversationRecords, IndexReadsEmptyListsAndWritesThemBare) {
    // Whitespace around the list, including a CRLF ending, is not trailing text and must be
    // accepted.
    auto read = parse_index("\n[]\r\n");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
    EXPECT_EQ(render_pretty(to_json(std::vector<ConversationMeta>{})), "[]");
}

TEST(ConversationRecords, NonFiniteCostIsWrittenAsNull) {
    // JSON has no way to write NaN, so the cost becomes null, just like the duration that was
    // never set. A reader of the text cannot tell the two apart.
    Usage usage{1, 2, std::numeric_limits<double>::quiet_NaN(), std::nullopt};
    EXPECT_EQ(render_compact(to_json(usage)), R"({"inputTokens":1,"outputTokens":2,"costUsd":null,"durationMs":null})");
}

TEST(AttachmentFieldId, MatchesKeysExactly) {
    // A key in another case or with a known name as its prefix must map to Unknown and not to the
    // nearest field.
    EXPECT_EQ(Attachment::field_id("path"), Attachment::Field::Path);
    EXPECT_EQ(Attachment::field_id("size"), Attachment::Field::Size);
    EXPECT_EQ(Attachment::field_id("Path"), Attachment::Field::Unknown);
    EXPECT_EQ(Attachment::field_id("paths"), Attachment::Field::Unknown);
}

TEST(ChatEvents, KeepTypeFirstAndWriteNonesAsNull) {
    // A running tool with no output yet. Its input is an array, so the event has to carry it
    // through without expecting an object.
    ToolBlock tool{"t1", "Read", "Reading", nlohmann::json::array({1, "a"}), ToolStatus::Running, std::nullopt};
    struct Case {
        std::string_view name;
        ChatEvent event;
        std::string_view json;
    };
    Case const cases[] = {
        {"error without answer", ChatEvent{ChatEvent::Error{"c", std::nullopt, "Failed."}},
         R"({"type":"error","conversationId":"c","messageId":null,"error":"Failed."})"},
        {"session without model", ChatEvent{ChatEvent::Session{"c", "s", std::nullopt, std::nullopt}},
         R"({"type":"session","conversationId":"c","sessionId":"s","model":null,"apiKeySource":null})"},
        {"tool end without output", ChatEvent{ChatEvent::ToolEnd{"c", "m", "t1", ToolStatus::Done, std::nullopt}},
         R"({"type":"toolEnd","conversationId":"c","messageId":"m","toolId":"t1","status":"done","output":null})"},
        {"tool start keeps input, has no output key", ChatEvent{ChatEvent::ToolStart{"c", "m", tool}},
         R"({"type":"toolStart","conversationId":"c","messageId":"m","block":{"type":"tool","id":"t1","name":"Read","title":"Reading","input":[1,"a"],"status":"running"}})"},
        // The page shows a retry notice in the answer's working line until the answer moves on.
        {"notice names its answer", ChatEvent{ChatEvent::Notice{"c", "m", "Claude is busy right now \u2014 trying again\u2026"}},
         R"({"type":"notice","conversationId":"c","messageId":"m","text":"Claude is busy right now — trying again…"})"},
        {"conversation updated carries the summary only",
         ChatEvent{ChatEvent::ConversationUpdated{ConversationMeta{"c", "T", "a", "b"}}},
         R"({"type":"conversationUpdated","conversation":{"id":"c","title":"T","createdAt":"a","updatedAt":"b","projectId":null,"pinned":false,"messageCount":0,"preview":"","claudeSessionId":null,"cwd":"","model":null}})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_compact(to_json(c.event)), c.json);
    }
}

TEST(ChatEvents, EmitBroadcastsOnChatEvent) {
    // Declared before the core so that it is destroyed after it: the folder has to outlive the
    // stores that use it.
    test::TempDir dir;
    test::Core core(dir.path());
    ASSERT_TRUE(emit_event(core.app(), ChatEvent{ChatEvent::TextDelta{"c", "m", "hi"}}));
    auto events = core.events().named("chat://event");
    // Exactly one event, checked with ASSERT because the lines below index into the list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "");
    EXPECT_EQ(events[0].text, R"({"type":"textDelta","conversationId":"c","messageId":"m","text":"hi"})");
}

}  // namespace
}  // namespace orvo::chat::store
