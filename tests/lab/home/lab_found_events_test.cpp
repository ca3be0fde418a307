#include <gtest/gtest.h>

#include "lab/home/events.h"
#include "../lab_found_fixture.h"
#include "common/unicode.h"

namespace orvo::lab::test {
namespace {

using events::NewEvent;
using nlohmann::json;

// Builds long titles from one character of any byte length, so the same count can stand for
// different sizes in bytes.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Counts characters by leaving out UTF-8 continuation bytes, which have the form 10xxxxxx. A
// two-byte character adds one, for its first byte. The text must be valid UTF-8 for the count to
// mean anything.
std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST(LabEventBounds, TitlesAreCutByCharacters) {
    struct Case {
        std::string_view name;
        std::string piece;
        std::size_t count;
        bool cut;
    };
    // The limit is 300 characters, not bytes: 300 three-byte characters take 900 bytes and stay
    // whole.
    Case const cases[] = {
        {"300 ASCII stays", "a", 300, false},
        {"301 ASCII is cut", "a", 301, true},
        {"two-byte characters", "\u00e9", 301, true},
        {"four-byte characters", "\U0001F4C8", 400, true},
        {"300 three-byte characters stay", "\u20ac", 300, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto title = repeat(c.piece, c.count);
        auto bounded = events::bound_event(NewEvent::of("k", title));
        EXPECT_TRUE(unicode::is_valid_utf8(bounded.title));
        if (!c.cut) {
            EXPECT_EQ(bounded.title, title);
            continue;
        }
        EXPECT_EQ(chars(bounded.title), 300u);
        // The ellipsis counts towards the limit, so a title of 301 keeps 299 of its own
        // characters.
        EXPECT_EQ(bounded.title, repeat(c.piece, 299) + "\u2026");
    }
}

// The limit for a detail applies to its serialized size in bytes, whereas the preview in the
// summary is measured in characters.
TEST(LabEventBounds, LargeDetailsBecomeASummary) {
    // {"a":"…"} is 8 bytes around its text.
    auto sized = [](std::size_t bytes) { return json{{"a", std::string(bytes - 8, 'x')}}; };
    auto exact = events::bound_event(events::with_detail(NewEvent::of("k", "t"), sized(16384)));
    EXPECT_EQ(exact.detail, sized(16384));

    auto over = events::bound_event(events::with_detail(NewEvent::of("k", "t"), sized(16385)));
    ASSERT_TRUE(over.detail);
    // The summary gives the size of the full detail, not that of the preview.
    EXPECT_EQ((*over.detail)["bytes"], 16385);
    EXPECT_EQ((*over.detail)["truncated"], true);
    EXPECT_FALSE(over.detail->contains("tool"));
    EXPECT_EQ((*over.detail)["preview"], sized(16385).dump().substr(0, 2000));

    json with_tool = sized(16385);
    with_tool["tool"] = json{{"name", "lab_data_sync"}, {"n", 3}};
    // Replaces the ASCII text by 18000 bytes of two-byte characters, which keeps the detail over
    // the limit. A cut by bytes could split a character; 2000 characters here are 6 of JSON syntax
    // and 1994 letters, or 3994 bytes.
    with_tool["a"] = repeat("\u00e9", 9000);
    auto tool = events::bound_event(events::with_detail(NewEvent::of("k", "t"), with_tool));
    // The `tool` member survives the cut whole, beside the preview.
    EXPECT_EQ((*tool.detail)["tool"], with_tool["tool"]);
    auto preview = (*tool.detail)["preview"].get<std::string>();
    EXPECT_TRUE(unicode::is_valid_utf8(preview));
    EXPECT_EQ(chars(preview), 2000u);
    EXPECT_TRUE(preview.starts_with("{\"a\":\"\u00e9\u00e9"));
}

// A detail ends up as an object or unset. Arrays and plain values are wrapped under `value`, and
// null takes away a detail set earlier.
TEST(LabEventBounds, DetailForms) {
    auto e = NewEvent::of("k", "t");
    EXPECT_EQ(events::with_detail(e, json{{"x", 1}}).detail, (json{{"x", 1}}));
    EXPECT_FALSE(events::with_detail(events::with_detail(e, json{{"x", 1}}), nullptr).detail);
    EXPECT_EQ(events::with_detail(e, json::array({1, 2})).detail, (json{{"value", json::array({1, 2})}}));
    EXPECT_EQ(events::with_detail(e, "text").detail, (json{{"value", "text"}}));
}

// Compares the serialized text, because comparing JSON objects would not reveal a changed member
// order.
TEST(LabEventJson, MembersInOrderAndRefsOnlyWhenPresent) {
    events::LabEvent e;
    e.id = 7;
    e.ts = "2025-01-01T00:00:00.000Z";
    e.kind = "settings_changed";
    e.level = events::EventLevel::Warning;
    e.title = "T";
    // Unset members are written as null, not left out, so a reader finds the same keys in each
    // event.
    EXPECT_EQ(events::write_event(e).dump(),
              R"({"id":7,"ts":"2025-01-01T00:00:00.000Z","sessionId":null,"taskId":null,"agentId":null,)"
              R"("kind":"settings_changed","level":"warning","title":"T","detail":null,"refs":null})");
    e.agent_id = "sd";
    // The keys are given out of order on purpose. Those inside the detail come out sorted, while
    // the event's own members keep their fixed order.
    e.detail = json{{"z", 1}, {"a", json{{"y", 2}, {"b", 3}}}};
    e.refs = Refs{};
    // Inside `refs` the rule is the opposite of the event's: ids that are not set are missing from
    // the text.
    e.refs->task_id = "TSK-000001";
    e.refs->hypothesis_id = "HYP-0001";
    auto text = events::write_event(e).dump();
    EXPECT_NE(text.find(R"("agentId":"sd")"), std::string::npos);
    EXPECT_NE(text.find(R"("detail":{"a":{"b":3,"y":2},"z":1},"refs":{"hypothesisId":"HYP-0001","taskId":"TSK-000001"}})"),
              std::string::npos)
        << text;
}

// Without setup there is no lab to store in. Recording then returns nothing and leaves a log line,
// and the event is not sent either.
TEST(LabEventRecord, BeforeTheLabRunsNothingIsStoredOrSent) {
    orvo::test::TestApp t({.run_setup = false});
    LogCapture logs;
    EXPECT_FALSE(events::record(t.app(), NewEvent::of("k", "t")));
    EXPECT_TRUE(logs.has("could not record a lab event: The Trading lab is still starting. Try again in a moment."));
    EXPECT_TRUE(t.events().events().empty());
}

TEST(LabEventRecord, StoredBoundedAndSent) {
    RunningLab lab;
    auto held = lab.store();
    // Title and detail are both one step or more over their limits, to show that `record` applies
    // the bounds itself.
    auto e = NewEvent::of("tool_call", repeat("x", 301));
    e.agent_id = "sd";
    e.refs = Refs{};
    e.refs->task_id = "TSK-000009";
    auto stored = events::record(lab.app(), events::with_detail(e, json{{"tool", "t"}, {"out", std::string(20000, 'y')}}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(chars(stored->title), 300u);
    EXPECT_EQ((*stored->detail)["truncated"], true);
    auto sent = lab.test_app().events().named("lab://event");
    ASSERT_EQ(sent.size(), 1u);
    // What is sent must equal the stored event, with its id and cut title. Converting to plain
    // `json` drops the member order, so this compares content.
    EXPECT_EQ(sent[0].payload, json(events::write_event(*stored)));
    EXPECT_EQ(sent[0].payload["refs"], (json{{"taskId", "TSK-000009"}}));

    auto second = events::record(lab.app(), NewEvent::of("k", "t"));
    ASSERT_TRUE(second);
    EXPECT_GT(second->id, stored->id);
    EXPECT_TRUE(lab.test_app().events().named("lab://event").back().payload["refs"].is_null());

    // Created late, so that it captures the refusal below and nothing from the recordings above.
    LogCapture logs;
    // A kind made of blanks counts as missing. The count of two afterwards shows that a refused
    // event is not sent.
    EXPECT_FALSE(events::record(lab.app(), NewEvent::of("  ", "t")));
    EXPECT_TRUE(logs.has("could not record a lab event: An event needs a kind."));
    EXPECT_EQ(lab.test_app().events().named("lab://event").size(), 2u);
}

TEST(LabEventSenders, ChangedDataAndRuntime) {
    orvo::test::TestApp t({.run_setup = false});
    // A change without an id is sent with `id` as null, so the payload has the same two members
    // either way.
    events::emit_changed(t.app(), events::ChangeKind::Settings, std::nullopt);
    events::emit_changed(t.app(), events::ChangeKind::Kb, "KB-0001");
    auto changed = t.events().named("lab://changed");
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].payload, (json{{"kind", "settings"}, {"id", nullptr}}));
    EXPECT_EQ(changed[1].payload, (json{{"kind", "kb"}, {"id", "KB-0001"}}));

    events::LabDataStatus status;
    // These lists are filled by position, so a member added or moved in the struct shifts the
    // values after it.
    status.connectors.push_back({"massive", "Massive", "ready", true, "ok", std::nullopt, "5/min", std::nullopt, std::nullopt});
    status.datasets.push_back({"spy", "massive", "bars", "SPY", 10, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, true, std::nullopt});
    EXPECT_EQ(events::write_data_status(status).dump(),
              R"({"connectors":[{"id":"massive","name":"Massive","state":"ready","configured":true,"detail":"ok",)"
              R"("plan":null,"limits":"5/min","lastSyncAt":null,"docsUrl":null}],"datasets":[{"key":"spy",)"
              R"("source":"massive","kind":"bars","symbol":"SPY","rows":10,"first":null,"last":null,"version":null,)"
              R"("updatedAt":null,"pointInTime":true,"notes":null}],"runtimeReady":false,"message":null})");

    auto state = std::make_shared<runtime::RuntimeState>();
    // The state must be managed before the call, as `emit_runtime` also keeps the status it sends
    // there.
    t.app().state().manage(state);
    runtime::RuntimeStatus rs;
    rs.state = "ready";
    // The caller's worker list is replaced: the stale entry is gone, and the two pools appear with
    // zero counts because nothing runs in this app.
    rs.workers = {{"stale", 9, 9}};
    auto sent = events::emit_runtime(t.app(), rs);
    ASSERT_EQ(sent.workers.size(), 2u);
    EXPECT_EQ(sent.workers[0].pool, "compute");
    ASSERT_TRUE(state->status);
    EXPECT_EQ(state->status->workers.size(), 2u);
    EXPECT_EQ(t.events().named("lab://runtime").at(0).payload.dump(),
              R"({"codeVersion":null,"detail":null,"method":null,"pythonPath":null,"pythonVersion":null,"state":"ready",)"
              R"("workers":[{"busy":0,"pool":"compute","running":0},{"busy":0,"pool":"data","running":0}]})");
}

}  // namespace
}  // namespace orvo::lab::test
