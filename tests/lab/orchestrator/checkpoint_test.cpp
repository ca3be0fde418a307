// The session checkpoint: reading it strictly with defaults, writing all keys, time accounting and
// the wording of a duration.
#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "lab/orchestrator/session/session.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator::core;
using namespace std::chrono_literals;

// Checks how a session's checkpoint passes between its JSON text and a SessionState, and what is
// derived from it. The tests write a session row, read it back with full(), and hand it to the
// functions under test; those that save or record events go through cx(), whose output lists are
// then inspected. Time accounting uses the fixture's store clock, so elapsed seconds are exact.
// The duration wording needs no store and is tested on its own.
class Checkpoint : public CycleTest {};

// All the cases must end in the default state; the warning is what tells an accepted checkpoint
// from a refused one. Null is fine for wrapUp but not for deferred, 2.0 is not an integer, and the
// array form has room for eight values, so a ninth is refused.
TEST_F(Checkpoint, ReadsDefaultsAndRefusesWrongShapes) {
    auto id = session();
    struct Case {
        char const* state;
        bool warns;
    } const cases[] = {
        {"{}", false},
        {"[]", false},
        {R"({"wrapUp":null,"pauseReason":null,"colour":"red"})", false},
        {R"({"rateLimitStrikes":2.0})", true},
        {R"({"deferred":null})", true},
        {R"({"wrapUp":{"kind":"stop"}})", true},
        {"null", true},
        {"7", true},
        {R"([null,null,null,null,0,null,[],null,"ninth"])", true},
    };
    for (auto const& c : cases) {
        set_state(id, c.state);
        // A new capture for each case, so a warning from an earlier one is not counted again.
        LogCapture logs;
        auto state = read_checkpoint(full(id));
        EXPECT_EQ(state, SessionState{}) << c.state;
        EXPECT_EQ(logs.contains(log::Level::Warn, "checkpoint unreadable"), c.warns) << c.state;
    }
}

TEST_F(Checkpoint, WritesAllKeysInByteOrderAndReadsThemBack) {
    SessionState state;
    state.wrap_up = WrapUp{.kind = WrapUpReason::Stop, .reason = "Stopped by the owner.", .started_at = "a", .grace_until = "b"};
    state.rate_limit_strikes = 2;
    state.deferred = {TaskSpec{.agent_id = "trend", .kind = TaskKind::Research, .title = "t", .instructions = "i", .priority = 1}};
    state.blocked_model = BlockedModel{"trend", "m", "TSK-000001"};
    auto value = checkpoint_value(state);
    std::vector<std::string> keys;
    // nlohmann's default object is a sorted map, so items() gives the keys in byte order whatever
    // order they were set in.
    for (auto const& [k, v] : value.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"accountedAt", "blockedModel", "cycleStartedAt", "deferred", "lastRecheckAt",
                                              "pauseReason", "rateLimitStrikes", "wrapUp"}));
    // read_state hands a refusal back as an error, where read_checkpoint logs it and falls back to
    // defaults.
    auto back = read_state(value);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, state);
    EXPECT_EQ(checkpoint_value(SessionState{})["wrapUp"], nullptr);
}

TEST_F(Checkpoint, AccountsWholeSecondsOnlyWhileTheStatusCounts) {
    struct Case {
        char const* status;
        std::int64_t active, waiting;  // -1: the entry is left unset
    } const cases[] = {{"running", 90, -1}, {"stopping", 90, -1}, {"waiting", -1, 90}, {"recovering", -1, 90},
                       {"paused", -1, -1}, {"completed", -1, -1}};
    for (auto const& c : cases) {
        auto id = session(c.status);
        auto row = full(id);
        SessionState state;
        // 90.9 seconds must count as 90: the fraction is cut off, not rounded up to 91.
        state.accounted_at = store::time_text(now() - 90900ms);
        store::SessionPatch patch;
        account_time(store_, row, state, patch);
        EXPECT_EQ(patch.active_secs.value_or(-1), c.active) << c.status;
        EXPECT_EQ(patch.waiting_secs.value_or(-1), c.waiting) << c.status;
        // The point moves to now even for paused and completed, so time spent in such a status is
        // not added after a resume.
        EXPECT_EQ(state.accounted_at, store_.now_text());
    }
    // A point in the future adds nothing but still sets the total; no point at all adds nothing.
    auto id = session("running");
    // A total of 40 tells the cases apart: a point 10 s ahead must leave 40, where a plain
    // subtraction would give 30.
    update("sessions", id, {{"active_secs", 40}});
    SessionState future;
    future.accounted_at = store::time_text(now() + 10s);
    store::SessionPatch patch;
    account_time(store_, full(id), future, patch);
    EXPECT_EQ(patch.active_secs, 40);
    // With started_at cleared and no accounted point there is nothing to count from; the call sets
    // the point for the next time.
    update("sessions", id, {{"started_at", nullptr}});
    SessionState none;
    store::SessionPatch nothing;
    account_time(store_, full(id), none, nothing);
    EXPECT_FALSE(nothing.active_secs);
    EXPECT_TRUE(none.accounted_at);
}

TEST_F(Checkpoint, SaveNotesTheSessionAndRecordListsTheEvent) {
    auto id = session();
    SessionState state;
    state.pause_reason = "lunch";
    auto saved = save_checkpoint(cx(), id, {}, state);
    ASSERT_TRUE(saved) << saved.error().fmt();
    EXPECT_EQ(read_checkpoint(full(id)).pause_reason, "lunch");
    EXPECT_TRUE(cx().out.changed_sessions.contains(id));
    // A save that finds no session must fail and leave the id out of the changed sessions.
    EXPECT_FALSE(save_checkpoint(cx(), "SES-9999", {}, state));
    EXPECT_FALSE(cx().out.changed_sessions.contains("SES-9999"));

    record_event(cx(), events::for_session("cycle_started", "Cycle 1 started", id));
    ASSERT_EQ(cx().out.events.size(), 1u);
    EXPECT_EQ(cx().out.events[0].session_id, id);
    LogCapture logs;
    // An event with an empty kind is logged and left out, so the count stays at the one recorded
    // above.
    record_event(cx(), events::NewEvent::of("", "no kind"));
    EXPECT_EQ(cx().out.events.size(), 1u);
    EXPECT_TRUE(logs.has_prefix("could not record a lab event: "));
}

// Two units at most are shown and the rest is cut: 86399 s is 23h 59m, its last 59 seconds
// dropped. Negative input falls in the lowest bucket.
TEST(HumanDuration, BucketEdges) {
    std::pair<std::int64_t, char const*> const cases[] = {
        {-5, "under a minute"}, {59, "under a minute"}, {60, "1m"},        {3599, "59m"},
        {3600, "1h 0m"},        {3660, "1h 1m"},        {86399, "23h 59m"}, {86400, "1d 0h"},
    };
    for (auto [s, text] : cases) EXPECT_EQ(human_duration(s), text) << s;
    // The fixed length ignores the seconds passed, here 0, while the test length spells them out:
    // 3660 gives 1h 1m.
    EXPECT_EQ(orchestrator::session::duration_label(store::SessionLength::FiveDays, 0), "5 days");
    EXPECT_EQ(orchestrator::session::duration_label(store::SessionLength::Test, 3660), "test 1h 1m");
}

}  // namespace
}  // namespace orvo::lab::test
