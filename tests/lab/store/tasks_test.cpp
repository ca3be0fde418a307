/*
 * Drives tasks through insert, lookup and patch, and compares both the returned task and the raw
 * columns behind it. Inserting trims the title, takes the next id and stamps both times from the
 * test clock. Reading decodes the status, kind and refs columns and fails on text it does not
 * know. The later tests check that a patch touches only the columns whose members are set.
 */
#include <functional>
#include <string>
#include <vector>

#include "lab/store/tasks.h"
#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using store::TaskKind;
using store::TaskStatus;

class Tasks : public StoreTest {
protected:
    // Builds a task that insert_task accepts; the spaces around the instructions are there to show
    // that, unlike the title, they are stored untouched.
    store::NewTask task(std::string title = "Study momentum") {
        return {.agent_id = "tech-analyst", .title = std::move(title), .instructions = "  keep my spaces  "};
    }
};

TEST_F(Tasks, BlankTitleIsRefusedBeforeAnIdIsTaken) {
    auto refused = store::insert_task(store_, task(" \t "));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "invalid_input");
    EXPECT_EQ(refused.error().fmt(), "A task needs a title.");
    // No counter row exists yet, so the title was checked before an id was drawn and the refused
    // task leaves no gap in the numbering.
    EXPECT_EQ(read::count(store_, "counters"), 0);
}

TEST_F(Tasks, NewTaskReadsBack) {
    auto stored = store::insert_task(store_, task("  Study momentum \n"));
    ASSERT_TRUE(stored) << stored.error().fmt();
    EXPECT_EQ(stored->id, "TSK-000001");
    EXPECT_EQ(stored->title, "Study momentum");
    EXPECT_EQ(stored->instructions, "  keep my spaces  ");
    EXPECT_EQ(stored->status, TaskStatus::Queued);
    EXPECT_EQ(stored->attempts, 0);
    EXPECT_EQ(stored->cost_usd, 0.0);
    EXPECT_EQ(stored->refs, Refs{});
    EXPECT_EQ(stored->created_at, "2025-03-04T05:06:07.089Z");
    // Empty refs are stored as an empty JSON object, not as null.
    EXPECT_EQ(read::text(store_, "tasks", "refs"), "{}");
    EXPECT_EQ(read::text(store_, "tasks", "updated_at"), stored->created_at);

    auto with_refs = task();
    with_refs.refs = Refs{.hypothesis_id = "HYP-0001", .task_id = "TSK-000001"};
    with_refs.kind = TaskKind::DeptReview;
    auto second = *store::insert_task(store_, with_refs);
    EXPECT_EQ(second.refs, with_refs.refs);
    EXPECT_EQ(second.kind, TaskKind::DeptReview);
    EXPECT_EQ(read::text(store_, "tasks", "kind", {{"id", "TSK-000002"}}), "dept_review");
}

TEST_F(Tasks, ChildrenInInsertionOrder) {
    auto parent = *store::insert_task(store_, task());
    // The titles are out of alphabetical order on purpose: sorting by title would put "a" first
    // and fail the check below.
    for (auto title : {"b", "a", "c"}) {
        auto child = task(title);
        child.parent_id = parent.id;
        ASSERT_TRUE(store::insert_task(store_, child));
    }
    auto children = *store::list_child_tasks(store_, parent.id);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].title, "b");
    EXPECT_EQ(children[2].title, "c");
    // An unknown parent gives an empty list, not an error.
    EXPECT_TRUE(store::list_child_tasks(store_, "TSK-404")->empty());
}

TEST_F(Tasks, CycleCap) {
    add_session("SES-0001", "running");
    add_session("SES-0002", "stopped");
    auto in = [&](char const* session, std::int64_t cycle) {
        auto t = task();
        t.session_id = session;
        t.cycle = cycle;
        ASSERT_TRUE(store::insert_task(store_, t));
    };
    in("SES-0001", 2);
    in("SES-0001", 2);
    in("SES-0001", 1);
    in("SES-0002", 2);
    // Only the two tasks of SES-0001 in cycle 2 count; its cycle 1 task and the one in SES-0002 do
    // not. 2 is below the cap of 3, so no message comes back. One more makes 3, and reaching the
    // cap is already enough for the message.
    EXPECT_EQ(store::check_cycle_task_cap(store_, "SES-0001", 2, 3), std::nullopt);
    in("SES-0001", 2);
    EXPECT_EQ(store::check_cycle_task_cap(store_, "SES-0001", 2, 3),
              "Cycle 2 already has 3 tasks (the cap is 3); plan the rest for the next cycle.");
}

TEST_F(Tasks, UndecodableRowsAndCostAsInteger) {
    ASSERT_TRUE(store::insert_task(store_, task()));
    // A whole number written to the cost column must still read back as the floating-point 2.0.
    update_all("tasks", {{"cost_usd", 2}});
    EXPECT_EQ((*store::find_task(store_, "TSK-000001"))->cost_usd, 2.0);
    struct Case {
        store::Ident column;
        char const* value;
    };
    // Names must match exactly: a capital letter, "canceled" with one l or a hyphen for the
    // underscore is unknown. "[]" is valid JSON, but refs must be an object.
    Case const cases[] = {{"status", "Done"}, {"status", "canceled"}, {"kind", "dept-review"}, {"refs", "[]"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        update("tasks", "TSK-000001", {{c.column, c.value}});
        auto read = store::find_task(store_, "TSK-000001");
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().fmt().find(fmt::format("column {}: ", c.column.view())), std::string::npos) << read.error().fmt();
        // Puts valid values back, so the next case can fail only on the column it breaks itself.
        update_all("tasks", {{"status", "queued"}, {"kind", "plan"}, {"refs", "{}"}});
    }
}

TEST_F(Tasks, KindHelpers) {
    EXPECT_EQ(store::parse_task_kind("dept_review"), TaskKind::DeptReview);
    EXPECT_EQ(store::parse_task_kind("dept-review"), std::nullopt);
    EXPECT_EQ(store::parse_task_kind("Plan"), std::nullopt);
    struct Case {
        std::vector<std::string> profiles;
        TaskKind kind;
    };
    // "manage" decides the kind even in second place. "hypothesis" gives Research, while
    // "hypotheses" is not recognised and falls to Data, as does an empty list.
    Case const cases[] = {{{"core", "manage"}, TaskKind::Manage},
                          {{"hypothesis"}, TaskKind::Research},
                          {{"hypotheses"}, TaskKind::Data},
                          {{}, TaskKind::Data}};
    for (auto const& c : cases) EXPECT_EQ(store::default_task_kind(c.profiles), c.kind);
    EXPECT_EQ(store::task_status_name(TaskStatus::Cancelled), "cancelled");
}

TEST_F(Tasks, PatchWritesOnlySetColumns) {
    ASSERT_TRUE(store::insert_task(store_, task()));
    // Moves the clock on from 07.089 to 08.089 seconds, so that the updated_at written by the
    // patch can be told from the one set at insertion.
    advance(std::chrono::seconds(1));
    store::TaskPatch patch;
    patch.status = TaskStatus::Failed;
    patch.error = std::optional<std::string>("boom");
    patch.tool_calls = 5;
    patch.cost_usd = 1.5;
    patch.refs = Refs{.kb_id = "KB-0001"};
    auto updated = store::update_task(store_, "TSK-000001", patch);
    ASSERT_TRUE(updated) << updated.error().fmt();
    EXPECT_EQ(updated->status, TaskStatus::Failed);
    EXPECT_EQ(updated->error, "boom");
    EXPECT_EQ(updated->tool_calls, 5);
    EXPECT_EQ(updated->refs.kb_id, "KB-0001");
    EXPECT_EQ(updated->title, "Study momentum");
    EXPECT_EQ(read::text(store_, "tasks", "updated_at"), "2025-03-04T05:06:08.089Z");

    store::TaskPatch clear;
    // Set outside but empty inside, this clears the stored "boom"; leaving the member unset would
    // keep it.
    clear.error = std::optional<std::string>{};
    EXPECT_EQ(store::update_task(store_, "TSK-000001", clear)->error, std::nullopt);
    EXPECT_EQ(store::update_task(store_, "TSK-404", patch).error().fmt(), "Task TSK-404 was not found");
    // Even a patch with nothing to write reports a missing task.
    EXPECT_EQ(store::update_task(store_, "TSK-404", {}).error().fmt(), "Task TSK-404 was not found");
}

// Each member of the patch lands in its own column and no other; a wrongly wired member fails its row.
TEST_F(Tasks, EveryPatchMemberWritesItsOwnColumn) {
    // Pairs a column with the patch member meant to fill it and the text that column should then
    // hold.
    struct Case {
        store::Ident column;
        std::function<void(store::TaskPatch&)> set;
        std::string stored;
    };
    // Wraps a value for the members that can also be cleared: the outer optional means "write this
    // column", the inner one holds the new value.
    auto some = [](char const* v) { return std::optional<std::optional<std::string>>(std::string(v)); };
    // Each value should differ from what a new task holds, otherwise a member that writes nothing
    // would go unnoticed. The title row keeps its outer spaces, since update_task does not trim as
    // insert_task does. updated_at has no row, because it changes along with the patched column.
    std::vector<Case> const cases{
        {"status", [](auto& p) { p.status = TaskStatus::Running; }, "running"},
        {"title", [](auto& p) { p.title = " New title "; }, " New title "},
        {"instructions", [](auto& p) { p.instructions = "Read more."; }, "Read more."},
        {"priority", [](auto& p) { p.priority = 7; }, "7"},
        {"attempts", [](auto& p) { p.attempts = 3; }, "3"},
        {"started_at", [&](auto& p) { p.started_at = some("S"); }, "S"},
        {"finished_at", [&](auto& p) { p.finished_at = some("F"); }, "F"},
        {"summary", [&](auto& p) { p.summary = some("sum"); }, "sum"},
        {"outcome", [&](auto& p) { p.outcome = some("out"); }, "out"},
        {"error", [&](auto& p) { p.error = some("err"); }, "err"},
        {"wait_reason", [&](auto& p) { p.wait_reason = some("why"); }, "why"},
        {"wait_until", [&](auto& p) { p.wait_until = some("until"); }, "until"},
        {"claude_session_id", [&](auto& p) { p.claude_session_id = some("cs"); }, "cs"},
        {"next_steps", [&](auto& p) { p.next_steps = some("next"); }, "next"},
        {"tool_calls", [](auto& p) { p.tool_calls = 4; }, "4"},
        {"cost_usd", [](auto& p) { p.cost_usd = 2.5; }, "2.5"},
        {"input_tokens", [](auto& p) { p.input_tokens = 11; }, "11"},
        {"output_tokens", [](auto& p) { p.output_tokens = 12; }, "12"},
        {"refs", [](auto& p) { p.refs = Refs{.kb_id = "KB-0001"}; }, "{\"kbId\":\"KB-0001\"}"},
    };
    // Reads the columns in the order of the cases, so that entry i of the result belongs to case
    // i.
    auto row = [&](std::string const& id) {
        std::vector<std::optional<std::string>> values;
        for (auto const& c : cases)
            values.push_back(read::rows(store_, "tasks", {c.column}, {{"id", id}}).at(0)[0]);
        return values;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A new task for each case keeps earlier patches out of the comparison.
        auto id = store::insert_task(store_, task())->id;
        auto expected = row(id);
        // The expected row is the one read before the patch with entry i replaced. If the priority
        // member wrote to attempts, both entries would differ: priority would lack its 7 and
        // attempts would hold it.
        expected[i] = cases[i].stored;
        store::TaskPatch patch;
        cases[i].set(patch);
        ASSERT_TRUE(store::update_task(store_, id, patch)) << cases[i].column.view();
        EXPECT_EQ(row(id), expected) << cases[i].column.view();
    }
}

}  // namespace
}  // namespace orvo::lab::test
