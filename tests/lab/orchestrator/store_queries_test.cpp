// The orchestrator's statements over lab.db, as the store prepares them.
#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using store::TaskStatus;

// Checks the store's queries and writes for tasks, sessions and hypotheses, in places down to the
// SQL text. Where the text matters, statements_of runs a lambda and returns the statements
// prepared meanwhile; elsewhere the tests judge by returned rows, counts and errors. Several tests
// repeat a call or pass an unknown id to show what is left untouched when there is nothing to do.
// Id counters are compared before and after a refusal, because a refused session must not use up
// an id.
class StoreQueries : public CycleTest {};

TEST_F(StoreQueries, TasksByStatusBindOnePlaceholderPerStatus) {
    auto a = session();
    auto t1 = task(a);
    auto t2 = task(a);
    set_task_status(t2.id, "running");
    // Belongs to no session, so only the query without a session filter can find it.
    add_task_row("TSK-900001", std::nullopt, "waiting");
    // Declared outside the lambda so that the rows can be checked after the recording has ended.
    std::vector<store::LabTask> all;
    auto statements = statements_of([&] {
        auto one = store::list_tasks_by_status(store_, a, {TaskStatus::Queued});
        ASSERT_TRUE(one);
        // One row out of three: t2 is running and the added row has no session.
        EXPECT_EQ(one->size(), 1u);
        all = *store::list_tasks_by_status(store_, std::nullopt,
                                           {TaskStatus::Queued, TaskStatus::Running, TaskStatus::Waiting});
    });
    // The session condition appears only when a session is given, and the number of placeholders
    // follows the number of statuses: one, then three.
    EXPECT_EQ(statements, (std::vector<std::string>{
                              "SELECT * FROM tasks WHERE status IN (?) AND session_id = ? ORDER BY rowid",
                              "SELECT * FROM tasks WHERE status IN (?, ?, ?) ORDER BY rowid"}));
    ASSERT_EQ(all.size(), 3u);
    // Ordering by rowid means insertion order, so t1 comes first and the row added last comes
    // last.
    EXPECT_EQ(all[0].id, t1.id);
    EXPECT_EQ(all[2].id, "TSK-900001");
}

TEST_F(StoreQueries, CancelAndEndTasks) {
    auto a = session();
    auto queued = task(a);
    auto running = task(a);
    set_task_status(running.id, "running");
    auto cancelled = store::cancel_queued_tasks(store_, a, "Session ending: stop");
    ASSERT_TRUE(cancelled);
    // Only the queued task is cancelled; the running one is left for end_task below.
    EXPECT_EQ(*cancelled, 1);
    // Nothing is queued any more, so the count is 0 and the first message survives, as the check
    // on the error text confirms.
    EXPECT_EQ(*store::cancel_queued_tasks(store_, a, "again"), 0);
    auto row = *store::find_task(store_, queued.id);
    EXPECT_EQ(row->status, TaskStatus::Cancelled);
    EXPECT_EQ(row->error, "Session ending: stop");
    EXPECT_EQ(row->finished_at, store_.now_text());

    // Filled beforehand so that the nullopt arguments of end_task can be seen to keep existing
    // values rather than clear them.
    update("tasks", running.id, {{"summary", "kept"}, {"outcome", "completed"}});
    auto ended = store::end_task(store_, running.id, TaskStatus::Failed, std::nullopt, std::nullopt, "boom");
    ASSERT_TRUE(ended) << ended.error().fmt();
    EXPECT_EQ(ended->summary, "kept");
    EXPECT_EQ(ended->outcome, "completed");
    EXPECT_EQ(ended->error, "boom");
    EXPECT_EQ(ended->finished_at, store_.now_text());
    auto missing = store::end_task(store_, "TSK-999999", TaskStatus::Done, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    // An unknown id is reported as an error naming the task, not passed over as an update of zero
    // rows.
    EXPECT_EQ(missing.error().detail(), "Task TSK-999999");
}

TEST_F(StoreQueries, TaskRowCarriesTheWaitColumns) {
    auto a = session();
    auto t = task(a);
    // The wait_until column is handed through as text, so a word such as "later" comes back
    // unchanged.
    update("tasks", t.id, {{"status", "waiting"}, {"wait_reason", "rate_limit"}, {"wait_until", "later"}});
    auto row = store::get_task_row(store_, t.id);
    ASSERT_TRUE(row) << row.error().fmt();
    EXPECT_EQ(row->wait_reason, store::WaitReason::RateLimit);
    EXPECT_EQ(row->wait_until, "later");
    EXPECT_FALSE(row->next_steps);
    EXPECT_EQ(store::get_task_row(store_, "TSK-999999").error().detail(), "Task TSK-999999");
    // A reason outside the known set fails the whole read; it is not turned into an empty reason.
    update("tasks", t.id, {{"wait_reason", "lunch"}});
    EXPECT_FALSE(store::get_task_row(store_, t.id));
}

TEST_F(StoreQueries, CreateSessionRefusesASecondActiveSessionWithoutUsingAnId) {
    // The spaces around the name are deliberate: creation trims them, and "Momentum" is what gets
    // stored.
    store::NewSession fresh{.name = "  Momentum  ", .mission_id = "M-001", .duration_secs = 3600,
                            .status = store::SessionStatus::Running, .model = "m", .active_manager = "cqro"};
    auto zero = fresh;
    // A duration of zero is refused. The next session still receives SES-0001, so this refusal
    // took no id either.
    zero.duration_secs = 0;
    auto refused = store::create_session(store_, zero);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), store::codes::invalid_input);

    auto first = store::create_session(store_, fresh);
    ASSERT_TRUE(first) << first.error().fmt();
    EXPECT_EQ(first->id, "SES-0001");
    EXPECT_EQ(first->name, "Momentum");
    // Taken right before the refused call, so that an id drawn and then thrown away would show as
    // a difference.
    auto before = counter("SES");
    auto second = store::create_session(store_, fresh);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), store::codes::session_active);
    EXPECT_EQ(second.error().detail(),
              "Session SES-0001 is still running — only one research session can run at a time.");
    EXPECT_EQ(counter("SES"), before);
    EXPECT_EQ(read::count(store_, "sessions"), 1);
    auto done = fresh;
    // A completed session does not count as active and may be added beside the running one. It
    // gets SES-0002, directly after the first, with no gap from the refusal.
    done.status = store::SessionStatus::Completed;
    auto third = store::create_session(store_, done);
    ASSERT_TRUE(third) << third.error().fmt();
    EXPECT_EQ(third->id, "SES-0002");
}

TEST_F(StoreQueries, CountSincePreparesTheEightStatements) {
    auto a = session();
    std::vector<std::string> prepared;
    auto statements = statements_of([&] {
        for (auto sql : store::cycle_record_statements) {
            auto n = store::count_since(store_, a, "", sql);
            ASSERT_TRUE(n) << n.error().fmt();
            EXPECT_EQ(*n, 0);
        }
    });
    // Built from the same array the loop uses, so the check is that each statement reaches the
    // database unchanged and in order; it does not fix the wording of the SQL.
    std::vector<std::string> expected(store::cycle_record_statements.begin(), store::cycle_record_statements.end());
    EXPECT_EQ(statements, expected);
    auto h = new_hypothesis();
    // Ties the hypothesis to the session that count_since is asked about.
    h.session_id = a;
    ASSERT_TRUE(store::insert_hypothesis(store_, h));
    EXPECT_EQ(*store::count_since(store_, a, "", store::cycle_record_statements[0]), 1);
    // The bound "9999" sorts after the timestamps in use, so the same hypothesis now falls outside
    // the count.
    EXPECT_EQ(*store::count_since(store_, a, "9999", store::cycle_record_statements[0]), 0);
}

TEST_F(StoreQueries, HypothesisQueryClampsItsLimitAndCountsOpenObjections) {
    for (int i = 0; i < 3; ++i) hypothesis("H " + std::to_string(i));
    auto counted = [&](std::optional<std::int64_t> limit) {
        return store::query_hypotheses(store_, {.limit = limit})->size();
    };
    // A limit of 0 is raised to 1 instead of returning nothing.
    EXPECT_EQ(counted(0), 1u);
    EXPECT_EQ(counted(5000), 3u);
    EXPECT_EQ(counted(std::nullopt), 3u);
    // Three rows cannot show an upper bound, so the clamp from 5000 down to 1000 is read from the
    // SQL itself.
    auto statements = statements_of([&] { counted(5000); });
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_TRUE(statements[0].ends_with(" ORDER BY h.updated_at DESC, h.rowid DESC LIMIT 1000")) << statements[0];

    auto h = hypothesis("Objected");
    review(h.id, {store::Severity::Critical});
    // An objection resolved by the author alone still counts as open, which is why open_critical
    // is 1 at the end.
    update_all("objections", {{"status", "resolved"}, {"resolved_by", "author"}});
    // Four hypotheses exist by now; the reviewed one has left this status, so three remain.
    EXPECT_EQ(store::query_hypotheses(store_, {.status = store::HypothesisStatus::UnderCriticism})->size(), 3u);
    auto found = store::query_hypotheses(store_, {.agent_id = "trend-critic", .search = "Objected"});
    ASSERT_TRUE(found) << found.error().fmt();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].open_critical, 1);
}

}  // namespace
}  // namespace orvo::lab::test
