/*
 * Opens real lab.db files in many states and checks what opening does to them: create, complete,
 * refuse or leave untouched. The Schema tests work on a path and open the store themselves, often
 * twice, with the first opening in its own block so that it is closed before the second. Results
 * are judged from outside as well, through the sqlite3 program and the raw bytes. The Repair tests
 * start from a store that is already open and check its clean-up and the constraints in its
 * tables.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <tuple>

#include "lab/store/experiments.h"
#include "lab/store/schema.h"
#include "lab/store/store.h"
#include "lab/store/testing/planted.h"
#include "lab/store/testing/connection.h"
#include "../lab_fixture.h"
#include "support/mount_namespace.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

std::string slurp(std::filesystem::path const& p) {
    // Binary mode keeps the bytes as they are, which the unchanged-file test relies on.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the sqlite3 program prints for `args` on `db`.
std::string cli(std::filesystem::path const& db, std::string const& args) {
    // Standard error is merged in, so a message from a failing program shows up in the compared
    // text. args reaches the shell as written; an argument with spaces must bring its own quotes.
    auto command = fmt::format("{} '{}' {} 2>&1", ORVO_SQLITE3_CLI, db.string(), args);
    // The deleter closes the pipe and waits for the program to end.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

// Not built on StoreTest, because the tests must prepare the file before it is opened. dir_ has to
// stay declared before db_, whose initializer uses it.
class Schema : public ::testing::Test {
protected:
    orvo::test::TempDir dir_;
    std::filesystem::path db_ = dir_ / "lab.db";
};

TEST_F(Schema, NewFileMatchesTheGoldenSchemaAndMigratesOnce) {
    {
        // Created before the open, since the migration message is logged during it.
        LogCapture logs;
        auto store = store::open(db_);
        ASSERT_TRUE(store) << store.error().fmt();
        EXPECT_TRUE(logs.has("lab.db migrated to schema version 1"));
        EXPECT_EQ(**store::meta_get(store->db(), "schema_version"), "1");
    }
    // Compares the whole schema as text, so any change to a table or index needs the golden file
    // changed with it.
    EXPECT_EQ(cli(db_, ".schema"), slurp(ORVO_SCHEMA_GOLDEN));
    LogCapture logs;
    auto again = store::open(db_);
    ASSERT_TRUE(again) << again.error().fmt();
    // The second open finds version 1 already recorded and must not migrate again.
    EXPECT_FALSE(logs.has_prefix("lab.db migrated"));
}

TEST_F(Schema, AVersionOneFileWithoutTheLaterAdditionsGetsThemOnOpen) {
    {
        auto store = store::open(db_);
        ASSERT_TRUE(store);
        // The stored version stays at 1 while these objects disappear, so opening cannot go by the
        // number alone: it has to notice what is absent and add it.
        ASSERT_TRUE(store::drop_index(store->db(), "backtests_task"));
        ASSERT_TRUE(store->db().exec("DROP TABLE trial_variant_sharpes"));
        ASSERT_TRUE(store->db().exec("DROP TABLE trial_variants"));
        // A trial an older Orvo wrote, without named variants.
        ASSERT_TRUE(store::plant_row(store->db(), "trials", {{"family", "M-001"}, {"source_kind", "backtest"},
                                                             {"source_id", "BT-0001"}, {"n_variants", 4},
                                                             {"sharpe", 1.5}, {"created_at", "2025-01-01T00:00:00.000Z"}}));
    }
    auto store = store::open(db_);
    ASSERT_TRUE(store);
    EXPECT_EQ(cli(db_, ".schema"), slurp(ORVO_SCHEMA_GOLDEN));
    auto family = store::trial_family_stats(*store, "M-001");
    ASSERT_TRUE(family) << family.error().fmt();
    EXPECT_EQ(family->n_trials, 4);
    EXPECT_EQ(family->sharpes, std::vector<double>{1.5});
}

// A lab.db whose verdicts were settled before the rule behind each was kept gets the column and each settled
// verdict its rule, read from the verdict's reason (a cost-stress run takes its main run's); a pending run none.
TEST_F(Schema, AFileWithoutVerdictRulesGetsThemFromTheVerdictsOnOpen) {
    // The verdict alone does not decide the rule: the three inconclusive runs end with three
    // different rules, and a failed run gives failed or holdout_failed. BT-0008 is the cost-stress
    // run, whose reason points to BT-0007 and whose rule must equal that run's.
    struct Run {
        char const* id;
        char const* mode;
        char const* verdict;
        char const* reason;
        char const* plan;
        char const* rule;  // nullptr: none
    } const runs[] = {
        {"BT-0001", "validation", "invalid", "Invalid: the data_integrity audit found the test itself unsound.", "{}", "invalid"},
        {"BT-0002", "validation", "failed", "Failed: the statistical audit failed it.", "{}", "failed"},
        {"BT-0003", "final_holdout", "failed", "Failed on the final holdout: holdout net expectancy -0.100 R (needs > 0).", "{}", "holdout_failed"},
        {"BT-0004", "validation", "inconclusive", "Inconclusive: the audits passed, but the evidence is statistically too weak: 12 trades (< 30).", "{}", "weak_statistics"},
        {"BT-0005", "research", "inconclusive", "Inconclusive: a research-mode run is exploratory and cannot pass validation, even with passing audits; request a validation backtest.", "{}", "research_mode"},
        {"BT-0006", "validation", "inconclusive", "Inconclusive: the audits passed and the statistical criteria hold, but no cost-stress run (the same plan at costs ×2 or more) was run beside it, so the edge was never shown to survive higher costs.", "{}", "no_cost_stress"},
        {"BT-0007", "validation", "passed", "Passed validation: all three audits passed and the statistical criteria hold.", "{}", "passed"},
        {"BT-0008", "validation", "passed", "The cost-stress run of BT-0007, never audited itself: it settled with that run's verdict.", R"({"costs":{"multiplier":2}})", "passed"},
        {"BT-0009", "final_holdout", "passed", "Passed historical validation: the audits passed and the holdout net expectancy is +0.200 R.", "{}", "holdout_passed"},
        {"BT-0010", "validation", "pending", nullptr, "{}", nullptr},
    };
    {
        auto store = store::open(db_);
        ASSERT_TRUE(store);
        // Brings the file back to the state before the column existed; the rows are planted
        // without it, so the next open has to fill it in.
        ASSERT_TRUE(store::drop_column(store->db(), "backtests", "verdict_rule"));
        // Every run gets a task of its own except BT-0008, which shares T-BT-0007 with its main
        // run. Its plan also carries the cost multiplier of 2 that marks it as a stress run.
        for (auto const& r : runs)
            ASSERT_TRUE(store::plant_row(
                store->db(), "backtests",
                {{"id", r.id}, {"strategy_version_id", "SV-0001"}, {"strategy_id", "STR-0001"}, {"task_id", std::string("T-") + (std::string_view(r.id) == "BT-0008" ? "BT-0007" : r.id)},
                 {"mode", r.mode}, {"status", "done"}, {"verdict", r.verdict},
                 {"verdict_reason", r.reason ? store::Value::of(std::string(r.reason)) : store::Value::null()},
                 {"plan", r.plan}, {"created_at", "2025-01-01T00:00:00.000Z"}, {"updated_at", "2025-01-01T00:00:00.000Z"}}));
    }
    auto store = store::open(db_);
    ASSERT_TRUE(store) << store.error().fmt();
    EXPECT_EQ(cli(db_, ".schema"), slurp(ORVO_SCHEMA_GOLDEN));
    for (auto const& r : runs) {
        auto rule = read::rows(*store, "backtests", {"verdict_rule"}, {{"id", r.id}});
        ASSERT_EQ(rule.size(), 1u);
        // The pending run must read back as no value, not as an empty text.
        EXPECT_EQ(rule[0][0], r.rule ? std::optional<std::string>(r.rule) : std::nullopt) << r.id;
    }
}

TEST_F(Schema, ConnectionSettings) {
    auto store = store::open(db_);
    ASSERT_TRUE(store);
    // Asked through the store's own connection, because foreign_keys, synchronous and busy_timeout
    // belong to a connection and not to the file. The sqlite3 program would report its own
    // settings.
    auto pragma = [&](store::Ident name) { return store::read_pragma(store->db(), name).value_or("<failed>"); };
    EXPECT_EQ(pragma("journal_mode"), "wal");
    EXPECT_EQ(pragma("foreign_keys"), "1");
    EXPECT_EQ(pragma("synchronous"), "1");  // NORMAL
    // In milliseconds: a locked database is retried for up to five seconds before the call fails.
    EXPECT_EQ(pragma("busy_timeout"), "5000");
}

TEST_F(Schema, NewerFileIsRefusedAndLeftAsItWas) {
    {
        auto store = store::open(db_);
        ASSERT_TRUE(store);
        // Gives the dump a row of data besides the version, so a loss would show.
        ASSERT_TRUE(store::plant_row(store->db(), "counters", {{"name", "id:HYP"}, {"value", 7}}));
        ASSERT_TRUE(store::meta_put(*store, "schema_version", "2"));
    }
    // Taken after the store is closed and before the refused open, to be compared with the dump at
    // the end.
    auto before = cli(db_, ".dump");
    auto refused = store::open(db_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "lab_db_newer");
    EXPECT_EQ(refused.error().fmt(),
              "lab.db uses schema version 2, but this Orvo only knows version 1. Update Orvo to open the Trading lab.");
    // The refusal must come before any migration or repair has written to the file.
    EXPECT_EQ(cli(db_, ".dump"), before);
}

TEST_F(Schema, TextFileNamedLabDbIsRefusedUnchanged) {
    std::string const content = "these are my notes, not a database\n";
    std::ofstream(db_) << content;
    auto refused = store::open(db_);
    ASSERT_FALSE(refused);
    // The engine itself rejects the content, hence the Sqlite kind; the next tests expect Io,
    // where the path is refused for what lies there.
    EXPECT_EQ(refused.error().kind(), store::LabStoreError::Kind::Sqlite);
    EXPECT_EQ(refused.error().fmt(), "lab database error: file is not a database");
    EXPECT_EQ(slurp(db_), content);
}

TEST_F(Schema, SomethingOtherThanAFileAtLabDbOrItsCompanionsIsRefusedByWhatItIs) {
    // The write-ahead log and the shared-memory index are the database as much as lab.db is.
    struct Case {
        // at is the name under which the obstacle is made, and what is the phrase the error must
        // use for it.
        char const* name;
        char const* at;
        std::function<void(std::filesystem::path const&)> make;
        char const* what;
    };
    // A plain open of a FIFO for reading waits until a writer appears, so a store that opened the
    // path before checking its type could hang here.
    auto fifo = [](auto const& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    auto folder = [](auto const& p) { std::filesystem::create_directory(p); };
    Case const cases[] = {
        {"a FIFO", "lab.db", fifo, "a FIFO"},
        {"a folder", "lab.db", folder, "a folder"},
        {"a FIFO at the log", "lab.db-wal", fifo, "a FIFO"},
        {"a FIFO at the index", "lab.db-shm", fifo, "a FIFO"},
        {"a folder at the log", "lab.db-wal", folder, "a folder"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, because the count at the end expects one entry.
        orvo::test::TempDir dir;
        auto db = dir / "lab.db";
        c.make(dir / c.at);
        auto refused = store::open(db);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), store::LabStoreError::Kind::Io);
        EXPECT_EQ(refused.error().fmt(),
                  fmt::format("lab database file error: {} is {}, not a regular file", (dir / c.at).string(), c.what));
        // Not taken for a damaged database: nothing is moved aside or made in its place.
        EXPECT_FALSE(store::is_damaged_database(refused.error()));
        // The one entry is the obstacle. In the companion cases this also proves that no lab.db
        // was created beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    }
}

// A link at lab.db or a companion that points to nothing is refused: the library would make a new database
// at its target, outside the lab's folder; nothing is made there or beside the link.
TEST_F(Schema, ALinkToNothingAtLabDbOrItsCompanionsIsRefused) {
    for (auto const* at : {"lab.db", "lab.db-wal", "lab.db-shm"}) {
        SCOPED_TRACE(at);
        orvo::test::TempDir dir;
        orvo::test::TempDir elsewhere;
        // The target's folder exists and only the file is missing, so creating a database through
        // the link would succeed if it were tried.
        auto target = elsewhere / "made-here.db";
        std::filesystem::create_symlink(target, dir / at);
        auto refused = store::open(dir / "lab.db");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), store::LabStoreError::Kind::Io);
        EXPECT_EQ(refused.error().fmt(),
                  fmt::format("lab database file error: {} is a link to {}, which cannot be opened: No such file or "
                              "directory",
                              (dir / at).string(), target.string()));
        // Were this true, the link would be treated as a damaged database and not as a path that
        // cannot be used.
        EXPECT_FALSE(store::is_damaged_database(refused.error()));
        EXPECT_FALSE(std::filesystem::exists(target));
        // The directory listing counts the link itself, even though it leads nowhere.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    }
}

// A lab folder that stops taking writes while the lab runs (here for real, in a mount namespace of a child's
// own, where root is refused too): what fails names the file and the system's reason, not "disk I/O error"
// alone.
TEST_F(Schema, AFolderMadeReadOnlyWhileRunningIsNamedInTheFailure) {
    orvo::test::TempDir dir;
    // A folder inside the temporary one, so that only the lab's own folder becomes read-only.
    auto folder = dir / "lab";
    std::filesystem::create_directories(folder);
    auto db = folder / "lab.db";
    // The steps report as text and assert nothing, because they run in a child process whose test
    // failures would not reach this one. The parent judges the lines afterwards.
    auto outcome = orvo::test::in_mount_namespace([&]() -> std::string {
        auto running = store::open(db);
        if (!running) return "first open failed: " + running.error().fmt();
        // Writes once while the folder is still writable, so the connection is in real use before
        // the mount changes.
        if (!store::meta_put(*running, "note", "before")) return "first write failed";
        if (!orvo::test::make_read_only(folder)) return "no read-only mount";
        std::string said;
        // The running connection's files stay open for writing; a connection opened from now on meets the
        // read-only folder, which the library would quietly take for a database to read alone.
        auto written = store::meta_put(*running, "note", "after");
        said += "running: " + (written ? std::string("written") : written.error().fmt()) + "\n";
        auto next = store::open(db);
        said += "next: " + (next ? std::string("opened") : next.error().fmt()) + "\n";
        if (next) {
            auto refused = store::meta_put(*next, "note", "next");
            said += "next write: " + (refused ? std::string("written") : refused.error().fmt()) + "\n";
        }
        return said;
    });
    // An empty outcome means the namespace could not be set up, which says nothing about the
    // store, so the test is skipped and not failed.
    if (!outcome) GTEST_SKIP() << "no mount namespace can be made here to hold a read-only folder";
    std::istringstream lines(*outcome);
    bool failed = false;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // Any single step may succeed, since a connection with open files can go on writing. What
        // matters is how the failing ones are worded. An early return such as "first write failed"
        // also reaches the checks below and fails them, as it names no file.
        if (line.ends_with(": written") || line.ends_with(": opened")) continue;
        failed = true;
        EXPECT_NE(line.find(folder.string() + "/lab.db"), std::string::npos);
        EXPECT_NE(line.find("Read-only file system"), std::string::npos);
    }
    // At least one step must have met the read-only folder; otherwise the loop would have checked
    // nothing.
    EXPECT_TRUE(failed) << *outcome;
}

TEST_F(Schema, UnreadableVersionWithTablesRollsBackTheMigration) {
    {
        auto store = store::open(db_);
        ASSERT_TRUE(store);
        // Text that is not a number reads as version 0, so the next open starts the migration from
        // the beginning and collides with the tables that are already there.
        ASSERT_TRUE(store::meta_put(*store, "schema_version", "one"));
    }
    LogCapture logs;
    auto failed = store::open(db_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().fmt(), "lab database error: table counters already exists");
    // The failed migration must also be undone without trouble, or the file could be left half
    // changed.
    EXPECT_FALSE(logs.has_prefix("lab.db rollback failed"));
    // The inner quotes hand the statement to the program as one argument. The old text is still
    // there, so the failed migration left no new version behind.
    EXPECT_EQ(cli(db_, "\"SELECT value FROM meta WHERE key = 'schema_version'\""), "one\n");
}

TEST_F(Schema, VersionTextReading) {
    struct Case {
        char const* stored;
        std::int64_t version;
    };
    // The whole text must be an integer that fits 64 bits. A trailing space, empty text or twenty
    // nines give 0, while -3 is kept as it stands.
    Case const cases[] = {{"1", 1}, {"-3", -3}, {"x", 0}, {"1 ", 0}, {"", 0}, {"99999999999999999999", 0}};
    auto store = store::open(db_);
    ASSERT_TRUE(store);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store::meta_put(*store, "schema_version", c.stored));
        // Read on the connection already open, so none of these odd versions sets off a migration.
        EXPECT_EQ(*store::read_schema_version(store->db()), c.version);
    }
}

class Repair : public StoreTest {};

TEST_F(Repair, RunningSyncsBecomeFailed) {
    // The finished sync is there as a control: it must keep its status.
    for (auto [id, source, status] : {std::tuple{"SYN-0001", "fred", "running"}, std::tuple{"SYN-0002", "sec", "running"},
                                      std::tuple{"SYN-0003", "fred", "done"}})
        plant("data_syncs", {{"id", id}, {"source", source}, {"status", status}, {"started_at", "t"},
                             {"triggered_by", "owner"}});
    // Returns how many rows were changed, here the two running ones.
    EXPECT_EQ(*store::fail_interrupted_syncs(store_), 2);
    EXPECT_EQ(read::count(store_, "data_syncs", {{"status", "failed"}, {"finished_at", "2025-03-04T05:06:07.089Z"}, {"error", "Orvo was closed while this sync was running."}}),
              2);
    EXPECT_EQ(read::text(store_, "data_syncs", "status", {{"id", "SYN-0003"}}), "done");
    // A second pass finds nothing left to change, so the repair can be repeated at every start.
    EXPECT_EQ(*store::fail_interrupted_syncs(store_), 0);
}

TEST_F(Repair, StrictTablesAndDeclaredReferences) {
    // Each row must be refused by the table itself, through its strict column types or its
    // declared references, with no check from the store's own insert functions.
    struct Case {
        char const* name;
        store::Ident table;
        store::Cells row;
    };
    Case const refused[] = {
        {"text in an INTEGER column", "counters", {{"name", "id:X"}, {"value", "many"}}},
        {"run of a missing task", "runs",
         {{"id", "RUN-000001"}, {"task_id", "TSK-404"}, {"agent_id", "a"}, {"attempt", 1}, {"status", "running"},
          {"started_at", "t"}, {"updated_at", "t"}}},
        {"review of a missing hypothesis", "reviews",
         {{"id", "REV-0001"}, {"hypothesis_id", "HYP-404"}, {"reviewer_agent", "c"}, {"round", 1}, {"verdict", "approve"},
          {"summary", "s"}, {"independent_checks", "[]"}, {"created_at", "t"}}},
        {"backtest of a missing strategy", "backtests",
         {{"id", "BT-0001"}, {"strategy_version_id", "STV-404"}, {"strategy_id", "STR-404"}, {"mode", "research"},
          {"status", "queued"}, {"verdict", "pending"}, {"created_at", "t"}, {"updated_at", "t"}}},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(store::plant_row(store_.db(), c.table, c.row));
    }
    plant("meta", {{"key", "n"}, {"value", 12}, {"updated_at", "t"}});  // a number in a TEXT column is kept as its text
    // Asks SQLite for the type actually stored; the value read as text would look the same either
    // way.
    EXPECT_EQ(store::stored_type(store_.db(), "meta", "value", {{"key", "n"}}).value_or(""), "text");
    add_task_row("TSK-000001");  // session_id may be NULL
    // Planted before its version, because a version refers to its strategy.
    plant("strategies", {{"id", "STR-0001"}, {"name", "n"}, {"created_by", "a"}, {"status", "draft"},
                         {"created_at", "t"}, {"updated_at", "t"}});
    plant("strategy_versions", {{"id", "STV-0001"}, {"strategy_id", "STR-0001"}, {"version", 1}, {"spec", "{}"},
                                {"spec_hash", "h"}, {"provenance", "[]"}, {"hypotheses", "[]"}, {"change_note", "n"},
                                {"created_by", "a"}, {"created_at", "t"}});
    // Differs from the row above only in its id, so the primary key is not what refuses it:
    // strategy STR-0001 already has a version 1.
    EXPECT_FALSE(store::plant_row(store_.db(), "strategy_versions",
                                  {{"id", "STV-0002"}, {"strategy_id", "STR-0001"}, {"version", 1}, {"spec", "{}"},
                                   {"spec_hash", "h"}, {"provenance", "[]"}, {"hypotheses", "[]"}, {"change_note", "n"},
                                   {"created_by", "a"}, {"created_at", "t"}}));
}

}  // namespace
}  // namespace orvo::lab::test
