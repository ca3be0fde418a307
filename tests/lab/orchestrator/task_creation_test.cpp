// Task creation: unknown agents, open duplicates, the wrap-up, the per-cycle cap and the created task.
#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/task_creation.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator::core;

// Exercises create_task and the lists it feeds when a task cannot start now. The outcome is a
// variant: a created task, a skip, a duplicate, a deferral to the next cycle or a carry-over to
// the next session, and the tests check which one is chosen and what is announced. Deferred specs
// are kept in the session's checkpoint, carried ones in the store's meta table so that they
// outlive the session. Further tests cover merging and clearing the carry-over list and putting
// waiting tasks back in the queue.
class TaskCreationTest : public CycleTest {
protected:
    // Equal arguments give equal specs, which lets the tests compare stored lists with a freshly
    // built spec.
    TaskSpec spec(std::string agent = "trend", TaskKind kind = TaskKind::Research, Refs refs = {}) {
        return {.agent_id = std::move(agent), .kind = kind, .title = "Look at breakouts", .instructions = "Go",
                .refs = std::move(refs), .priority = 10};
    }
    // On an error the test is marked as failed and a Skipped value is returned, so the caller has
    // a variant to inspect and does not dereference a failed result.
    TaskCreation create(std::string const& session, TaskSpec const& s) {
        auto made = create_task(cx(), session, s);
        EXPECT_TRUE(made) << made.error().fmt();
        return made ? *made : TaskCreation{creation::Skipped{"error"}};
    }
    // Plants a wrap-up with no report task id, as it stands before the report has been created.
    void wrap_up(std::string const& id) {
        set_state(id, R"({"wrapUp":{"kind":"stop","reason":"Stopped by the owner.","startedAt":"a","graceUntil":"b"}})");
    }
};

TEST_F(TaskCreationTest, CreatesAQueuedTaskWithItsEvent) {
    auto a = session();
    auto made = create(a, spec());
    auto const* task = std::get_if<creation::Task>(&made);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->task.status, store::TaskStatus::Queued);
    EXPECT_EQ(task->task.created_by, "orchestrator");
    EXPECT_EQ(task->task.cycle, 1);
    ASSERT_EQ(cx().out.events.size(), 1u);
    auto const& event = cx().out.events[0];
    EXPECT_EQ(event.kind, "task_created");
    // Put together from the agent's display name, the task kind and the title of the spec; the id
    // "trend" itself does not appear.
    EXPECT_EQ(event.title, "Trend Researcher → research: Look at breakouts");
    EXPECT_EQ(event.task_id, task->task.id);
    EXPECT_EQ((*event.detail)["createdBy"], "orchestrator");
    EXPECT_TRUE(cx().out.changes.contains({events::ChangeKind::Tasks, task->task.id}));
    EXPECT_TRUE(cx().out.changed_sessions.contains(a));
}

TEST_F(TaskCreationTest, UnknownAgentsAreSkippedAndOpenDuplicatesReused) {
    auto a = session();
    auto skipped = create(a, spec("nobody"));
    // An unknown agent is an ordinary outcome and not an error: the call succeeds, gives the
    // reason and announces the skip.
    ASSERT_TRUE(std::holds_alternative<creation::Skipped>(skipped));
    EXPECT_EQ(std::get<creation::Skipped>(skipped).reason, "unknown agent nobody");
    EXPECT_EQ(announced(), std::vector<std::string>{"task_skipped"});

    Refs h{.hypothesis_id = "HYP-0001", .backtest_id = "BT-0001"};
    // Same agent, kind and refs as the spec offered next, and still open, so its id is returned
    // instead of a new task.
    auto open = task(a, "trend", TaskKind::Research, 1, h);
    auto dup = create(a, spec("trend", TaskKind::Research, h));
    ASSERT_TRUE(std::holds_alternative<creation::Duplicate>(dup));
    EXPECT_EQ(std::get<creation::Duplicate>(dup).task_id, open.id);
    // The one event is the earlier skip; a duplicate is not announced.
    EXPECT_EQ(cx().out.events.size(), 1u);

    Refs other = h;
    // A single differing ref is enough to make it separate work.
    other.backtest_id = "BT-0002";
    EXPECT_TRUE(std::holds_alternative<creation::Task>(create(a, spec("trend", TaskKind::Research, other))));
    // Only open tasks block a repeat. Once this one is done, the same spec may be created again.
    set_task_status(open.id, "done");
    EXPECT_TRUE(std::holds_alternative<creation::Task>(create(a, spec("trend", TaskKind::Research, h))));
}

TEST_F(TaskCreationTest, TheCapDefersOneCopyAndRecordsEachOffer) {
    settings_.maxTasksPerCycle = 8;
    auto a = session("running", 3);
    // Eight tasks in cycle 3 reach the cap of 8 exactly, so the next offer is already held back.
    for (int i = 0; i < 8; ++i) task(a, "cqro", TaskKind::Manage, 3);
    // The same spec is offered twice: the deferred list keeps one copy, while each offer is
    // announced.
    for (int offer = 0; offer < 2; ++offer)
        EXPECT_TRUE(std::holds_alternative<creation::Deferred>(create(a, spec())));
    auto state = read_checkpoint(full(a));
    EXPECT_EQ(state.deferred, std::vector<TaskSpec>{spec()});
    ASSERT_EQ(announced(), (std::vector<std::string>{"task_deferred", "task_deferred"}));
    EXPECT_EQ(cx().out.events[1].title, "Next cycle: Look at breakouts (cycle 3 has 8 tasks, the cap)");
    EXPECT_EQ((*cx().out.events[1].detail)["cap"], 8);
    // Planning is never held back by the cap.
    EXPECT_TRUE(std::holds_alternative<creation::Task>(create(a, spec("cqro", TaskKind::Plan))));
}

TEST_F(TaskCreationTest, DuringTheWrapUpOnlyTheReportIsCreated) {
    // The cap is already met by the one task below. The research spec is nevertheless carried over
    // and not deferred, so the wrap-up takes precedence, and the report is created in spite of the
    // cap.
    settings_.maxTasksPerCycle = 1;
    auto a = session();
    task(a, "cqro", TaskKind::Manage);
    wrap_up(a);
    auto carried = create(a, spec());
    EXPECT_TRUE(std::holds_alternative<creation::CarriedOver>(carried));
    auto list = load_carry_over(store_);
    // Two layers are checked: whether the load succeeded, and whether a list was stored at all.
    ASSERT_TRUE(list && *list);
    EXPECT_EQ(**list, std::vector<TaskSpec>{spec()});
    EXPECT_EQ(cx().out.events.back().title, "Carried over to the next session: Look at breakouts");
    auto report = create(a, spec("cqro", TaskKind::Report));
    EXPECT_TRUE(std::holds_alternative<creation::Task>(report));
}

TEST_F(TaskCreationTest, CarryOverMergesWithoutDuplicatesAndSetsAsideWhatItCannotRead) {
    auto one = spec();
    auto two = spec();
    // Specs are compared as a whole, so a different priority alone keeps both entries.
    two.priority = 11;
    // Saving an empty list leaves no entry behind, not an entry with an empty list.
    ASSERT_TRUE(save_carry_over(store_, {}));
    EXPECT_FALSE(*store::meta_get(store_.db(), store::carry_over_key));
    // Repeats are dropped within one call and also against what is stored: after the next save the
    // list is one, two.
    ASSERT_TRUE(save_carry_over(store_, {one, one}));
    ASSERT_TRUE(save_carry_over(store_, {one, two}));
    EXPECT_EQ(**load_carry_over(store_), (std::vector<TaskSpec>{one, two}));

    // An object where a list is needed: loading reports an error, while saving must still work.
    ASSERT_TRUE(store::meta_put(store_, store::carry_over_key, "{}"));
    EXPECT_FALSE(load_carry_over(store_));
    // Has to exist before the save, or the warning would go uncaught.
    LogCapture logs;
    ASSERT_TRUE(save_carry_over(store_, {two}));
    EXPECT_EQ(**load_carry_over(store_), std::vector<TaskSpec>{two});
    // The unreadable text is moved to a second key, so that the new list can be stored without
    // losing it.
    EXPECT_EQ(*store::meta_get(store_.db(), carry_over_set_aside_key), "{}");
    EXPECT_TRUE(logs.contains(log::Level::Warn, std::string(carry_over_set_aside_key)));
    // Returns how many entries were removed: 1 the first time, 0 once the list is gone.
    EXPECT_EQ(*store::clear_carry_over(store_), 1);
    EXPECT_EQ(*store::clear_carry_over(store_), 0);
}

TEST_F(TaskCreationTest, ReleasingWaitingTasksSkipsThoseWithoutAReason) {
    auto a = session();
    auto limited = task(a);
    auto parked = task(a);
    update("tasks", limited.id, {{"status", "waiting"}, {"wait_reason", "rate_limit"}, {"wait_until", "x"}});
    // Sets the status without a wait reason. Such a task is not released and must still be waiting
    // at the end.
    set_task_status(parked.id, "waiting");
    auto released = release_waiting_tasks(cx(), a);
    ASSERT_TRUE(released) << released.error().fmt();
    EXPECT_EQ(*released, 1);
    auto row = *store::get_task_row(store_, limited.id);
    EXPECT_EQ(row.task.status, store::TaskStatus::Queued);
    // Both wait columns are cleared together with the status change, so the queued task carries no
    // leftover reason or time.
    EXPECT_FALSE(row.wait_reason);
    EXPECT_FALSE(row.wait_until);
    EXPECT_EQ(store::find_task(store_, parked.id)->value().status, store::TaskStatus::Waiting);
    EXPECT_TRUE(cx().out.roster_changed);
}

}  // namespace
}  // namespace orvo::lab::test
