/*
 * Runs the store against a database held by the fixture and pins down behaviour its callers depend
 * on. The first group drives store::atomic through a failing body, a nested call, a failing commit
 * and a failing rollback, checking after each that no transaction stays open and which rows
 * survived. The second group covers column updates, error translation, JSON and time text, the
 * meta table, typed column reads and the statement cache. Fallible calls return a result, so a
 * leading * unwraps success, and a second * unwraps an optional inside it.
 */
#include "lab/store/events.h"
#include "lab/store/ids.h"
#include "lab/store/testing/planted.h"
#include "lab/store/testing/connection.h"
#include "lab/store/missions.h"
#include "lab/store/store.h"
#include "lab/store/tasks.h"
#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using store::LabStoreError;
using store::StoreResult;

// GoogleTest builds a new fixture object for each test, so state kept in the fixture's members
// does not carry over from one test to the next.
class Atomic : public StoreTest {};

TEST_F(Atomic, FailedBodyLeavesNoRowAndNoCounterStep) {
    // The explicit return type is needed: the body returns a bare LabStoreError, and both that and
    // a plain int must convert to the same StoreResult.
    auto result = store::atomic(store_.db(), [&]() -> StoreResult<int> {
        auto task = TRY(store::insert_task(store_, {.agent_id = "a", .title = "t", .instructions = "i"}));
        EXPECT_EQ(task.id, "TSK-000001");
        return LabStoreError::coded("tool_refused", "No.");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "tool_refused");
    EXPECT_EQ(read::count(store_, "tasks"), 0);
    // The id counter is written inside the same savepoint as the task. Were it kept after the
    // rollback, the insert below would get TSK-000002 instead of TSK-000001 again.
    EXPECT_EQ(read::count(store_, "counters"), 0);
    EXPECT_TRUE(store_.db().autocommit());
    EXPECT_EQ(store::insert_task(store_, {.agent_id = "a", .title = "t", .instructions = "i"})->id, "TSK-000001");
}

TEST_F(Atomic, NestedSavepointRollsBackOnlyItsOwnPart) {
    auto outer = store::atomic(store_.db(), [&]() -> StoreResult<int> {
        TRY(store::meta_put(store_, "outer", "1"));
        auto inner = store::atomic(store_.db(), [&]() -> StoreResult<int> {
            TRY(store::meta_put(store_, "inner", "1"));
            return LabStoreError::coded("x", "inner fails");
        });
        // The inner failure is only inspected here, not passed on with TRY, so the outer body
        // still succeeds and its own row is kept.
        EXPECT_FALSE(inner);
        EXPECT_FALSE(store_.db().autocommit());  // still inside the outer savepoint
        return 1;
    });
    ASSERT_TRUE(outer);
    EXPECT_TRUE(store::meta_get(store_.db(), "outer")->has_value());
    EXPECT_FALSE(store::meta_get(store_.db(), "inner")->has_value());
}

// A commit that fails (here: a foreign key deferred to commit time) must not leave the transaction open,
// or every later write would sit in it uncommitted.
TEST_F(Atomic, FailedCommitRollsBackAndLaterWritesCommit) {
    LogCapture logs;
    ASSERT_TRUE(store::set_pragma(store_.db(), "defer_foreign_keys", 1));
    auto result = store::atomic(store_.db(), [&]() -> StoreResult<int> {
        TRY(store::meta_put(store_, "lost", "1"));
        // No task TSK-404 exists. With the check deferred, this insert succeeds and the body
        // returns 1, so the error can only come from the commit.
        TRY(store::plant_row(store_.db(), "runs",
                             {{"id", "RUN-000001"}, {"task_id", "TSK-404"}, {"agent_id", "a"}, {"attempt", 1},
                              {"status", "running"}, {"started_at", "t"}, {"updated_at", "t"}}));
        return 1;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), LabStoreError::Kind::Sqlite);
    EXPECT_NE(result.error().detail().find("FOREIGN KEY"), std::string::npos) << result.error().detail();
    EXPECT_TRUE(store_.db().autocommit());
    EXPECT_TRUE(logs.has_prefix("lab.db commit failed: "));

    ASSERT_TRUE(store::meta_put(store_, "kept", "1"));
    // The connection that wrote a row can read it even while uncommitted. Closing it and opening
    // the file again shows what was really committed.
    store_.connection.reset();
    auto reopened = store::open(dir_ / "lab.db");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(store::meta_get(reopened->db(), "kept")->has_value());
    EXPECT_FALSE(store::meta_get(reopened->db(), "lost")->has_value());
}

TEST_F(Atomic, FailedRollbackLeavesNoTransactionOpen) {
    LogCapture logs;
    // The body ends the savepoint itself and opens another, so the rollback batch cannot find its savepoint.
    auto result = store::atomic(store_.db(), [&]() -> StoreResult<int> {
        // Releasing the outermost savepoint commits it, and the next SAVEPOINT then starts a new
        // transaction. The "stray" row belongs to that one, so a rollback aimed at lab_atomic
        // alone would leave it pending.
        TRY(store_.db().exec("RELEASE lab_atomic; SAVEPOINT stray"));
        TRY(store::meta_put(store_, "stray", "1"));
        return LabStoreError::coded("x", "body fails");
    });
    ASSERT_FALSE(result);
    // The caller gets the body's own error; the rollback failure appears only in the log and does
    // not replace it.
    EXPECT_EQ(result.error().detail(), "body fails");
    EXPECT_TRUE(logs.has_prefix("lab.db rollback failed: no such savepoint"));
    EXPECT_TRUE(store_.db().autocommit());
    EXPECT_FALSE(store::meta_get(store_.db(), "stray")->has_value());
}

class Conventions : public StoreTest {};

TEST_F(Conventions, UpdateColumnsById) {
    store::ColumnPatch empty;
    // An UPDATE with nothing to set is not valid SQL, so an empty patch has to come back as zero
    // changed rows rather than as an error.
    EXPECT_EQ(*store::update_columns_by_id(store_.db(), empty, "tasks", "TSK-000001"), 0);

    store::ColumnPatch patch;
    patch.set("status", store::Value::of(std::string("failed")));
    patch.set("error", store::Value::of(std::string("boom")));
    // An unknown id counts as success with 0 rows, so callers who need the row to exist must check
    // the count.
    EXPECT_EQ(*store::update_columns_by_id(store_.db(), patch, "tasks", "TSK-404"), 0);
    add_task_row("TSK-000001");
    EXPECT_EQ(*store::update_columns_by_id(store_.db(), patch, "tasks", "TSK-000001"), 1);
    EXPECT_EQ(read::joined(store_, "tasks", {"status", "error"}, {}, "/"), "failed/boom");

    // STRICT refuses a text in an INTEGER column; the failure is the library's, as a Sqlite store error.
    store::ColumnPatch bad;
    // The text must not look like a number: SQLite converts a text such as "7" to an integer even
    // in a STRICT table.
    bad.set("priority", store::Value::of(std::string("high")));
    auto refused = store::update_columns_by_id(store_.db(), bad, "tasks", "TSK-000001");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), LabStoreError::Kind::Sqlite);
}

TEST_F(Conventions, IntoAppError) {
    struct Case {
        char const* name;
        LabStoreError error;
        char const* code;
        char const* message;
    };
    // Coded errors keep their code and message, and not_found adds " was not found" to its
    // subject. Sqlite and json errors share the code lab_db and keep their detail behind the
    // prefixes.
    Case const cases[] = {
        {"not found", LabStoreError::not_found("Backtest BT-0001"), "not_found", "Backtest BT-0001 was not found"},
        {"coded", LabStoreError::coded("session_active", "Session SES-0001 is still running."), "session_active",
         "Session SES-0001 is still running."},
        {"sqlite", LabStoreError::sqlite("disk I/O error"), "lab_db",
         "The Trading lab database failed: lab database error: disk I/O error"},
        {"json", LabStoreError::json("bad"), "lab_db", "The Trading lab database failed: lab database JSON error: bad"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = store::into_app_error(c.error);
        EXPECT_EQ(app.code(), c.code);
        EXPECT_EQ(app.text(), c.message);
    }
    auto io = store::into_app_error(LabStoreError::io(std::make_error_code(std::errc::permission_denied)));
    EXPECT_EQ(io.code(), "io");
    // The wording after the prefix comes from the platform's error category, so only the start of
    // the text is compared.
    EXPECT_EQ(LabStoreError::io(std::make_error_code(std::errc::permission_denied)).fmt().rfind("lab database file error: ", 0), 0u);
}

TEST_F(Conventions, ColumnDecodeErrorForms) {
    store::ColumnDecodeError e{"status", "unknown value \"Done\""};
    EXPECT_EQ(e.display(), "column status: unknown value \"Done\"");
    EXPECT_EQ(e.debug(), "ColumnDecodeError { column: \"status\", message: \"unknown value \\\"Done\\\"\" }");
}

TEST_F(Conventions, JsonListColumn) {
    struct Case {
        char const* name;
        char const* stored;
        // Empty when reading the stored text must fail; an empty vector is a valid result and
        // means a list with no entries.
        std::optional<std::vector<std::string>> expected;
    };
    Case const cases[] = {
        {"empty array", "[]", std::vector<std::string>{}},
        {"spaces before, line feed after", "  [\"SPY\"]\n", std::vector<std::string>{"SPY"}},
        {"a number inside", "[\"SPY\", 3]", std::nullopt},
        {"a letter after", "[\"SPY\"]x", std::nullopt},
        {"an object", "{}", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case inserts the same id M-001, so the row of the previous case has to go first.
        remove("missions");
        add_mission("M-001", "Mission one", "2025-01-01T00:00:00.000Z", c.stored);
        auto mission = store::find_mission(store_.db(), "M-001");
        if (c.expected) {
            ASSERT_TRUE(mission) << mission.error().fmt();
            EXPECT_EQ((*mission)->markets, *c.expected);
        } else {
            ASSERT_FALSE(mission);
            EXPECT_NE(mission.error().fmt().find("column markets: "), std::string::npos) << mission.error().fmt();
        }
    }
}

TEST_F(Conventions, JsonParseMessageNamesThePlace) {
    auto parsed = store::parse_json("{\n  \"a\": x}");
    ASSERT_FALSE(parsed.value);
    // Both counts start at 1: on the second line, two spaces, "a" in quotes, the colon and a space
    // fill columns 1 to 7, which puts the x at 8.
    EXPECT_TRUE(parsed.message.ends_with(" at line 2 column 8")) << parsed.message;
    // Brackets that balance but nest 100,000 deep must end in an error value, not exhaust the
    // stack.
    auto deep = store::parse_json(std::string(100000, '[') + std::string(100000, ']'));
    ASSERT_FALSE(deep.value);
    EXPECT_EQ(deep.message, "recursion limit exceeded");
    // The same depth placed under a key checks that refs_from_json reports the limit too.
    auto refs = store::refs_from_json(R"({"taskId":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_FALSE(refs.refs);
    EXPECT_EQ(refs.message, "recursion limit exceeded");
}

TEST_F(Conventions, MetaGetAndPut) {
    // A missing key is a successful read holding no value, distinct from a failed query.
    EXPECT_EQ(*store::meta_get(store_.db(), "nothing"), std::nullopt);
    ASSERT_TRUE(store::meta_put(store_, "k", "v1"));
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(store::meta_put(store_, "k", "v2"));
    EXPECT_EQ(**store::meta_get(store_.db(), "k"), "v2");
    // Overwriting a key also renews its timestamp: the clock moved one second, from 07.089 to
    // 08.089.
    EXPECT_EQ(read::text(store_, "meta", "updated_at", {{"key", "k"}}), "2025-03-04T05:06:08.089Z");
}

TEST_F(Conventions, TimeTextHasMillisecondsAndZ) {
    EXPECT_EQ(store::time_text(fixed_time()), "2025-03-04T05:06:07.089Z");
    // Zero milliseconds are still written as .000, which keeps the width fixed.
    EXPECT_EQ(store::time_text(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST_F(Conventions, ColumnReadsAreStrictAndByName) {
    add_task_row("TSK-000001");
    auto stmt = *store_.db().prepare("SELECT id AS ID, summary, priority FROM tasks");
    ASSERT_TRUE(*stmt.step());
    EXPECT_EQ(*stmt.text("id"), "TSK-000001");  // ASCII case is ignored
    // NULL is an ordinary empty value for the optional read, while the plain text read of the same
    // column below fails.
    EXPECT_EQ(*stmt.optional_text("summary"), std::nullopt);
    EXPECT_FALSE(stmt.text("summary"));          // NULL in a text read
    EXPECT_FALSE(stmt.text("priority"));         // INTEGER in a text read
    EXPECT_FALSE(stmt.integer("no_such_column"));
}

TEST_F(Conventions, StatementCacheReusesByText) {
    void* first = nullptr;
    {
        auto a = *store_.db().cached("SELECT 1");
        first = a.raw();
        auto b = *store_.db().cached("SELECT 1");  // checked out twice at once: a second statement
        EXPECT_NE(b.raw(), first);
    }
    auto again = *store_.db().cached("SELECT 1");
    // Locals are destroyed in reverse order, so b gives up its statement before a does; the next
    // checkout of the same text must still get the first handle.
    EXPECT_EQ(again.raw(), first);
    ASSERT_TRUE(*again.step());
    EXPECT_EQ(*again.integer_at(0), 1);
}

}  // namespace
}  // namespace orvo::lab::test
