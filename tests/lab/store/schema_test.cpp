#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "lab/store/schema.h"
#include "lab/store/store.h"
#include "../lab_fixture.h"

namespace orvo::lab::test {
namespace {

std::string slurp(std::filesystem::path const& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the sqlite3 program prints for `args` on `db`.
std::string cli(std::filesystem::path const& db, std::string const& args) {
    auto command = fmt::format("{} '{}' {} 2>&1", ORVO_SQLITE3_CLI, db.string(), args);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

class Schema : public ::testing::Test {
protected:
    orvo::test::TempDir dir_;
    std::filesystem::path db_ = dir_ / "lab.db";
};

TEST_F(Schema, NewFileMatchesTheGoldenSchemaAndMigratesOnce) {
    {
        LogCapture logs;
        auto store = store::open(db_);
        ASSERT_TRUE(store) << store.error().fmt();
        EXPECT_TRUE(logs.has("lab.db migrated to schema version 1"));
        EXPECT_EQ(**store::meta_get(store->db(), "schema_version"), "1");
    }
    EXPECT_EQ(cli(db_, ".schema"), slurp(ORVO_SCHEMA_GOLDEN));
    LogCapture logs;
    auto again = store::open(db_);
    ASSERT_TRUE(again) << again.error().fmt();
    EXPECT_FALSE(logs.has_prefix("lab.db migrated"));
}

TEST_F(Schema, AVersionOneFileWithoutTheLaterIndexesGetsThemOnOpen) {
    {
        auto store = store::open(db_);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->db().exec("DROP INDEX backtests_task"));
    }
    ASSERT_TRUE(store::open(db_));
    EXPECT_EQ(cli(db_, ".schema"), slurp(ORVO_SCHEMA_GOLDEN));
}

TEST_F(Schema, ConnectionSettings) {
    auto store = store::open(db_);
    ASSERT_TRUE(store);
    auto pragma = [&](char const* sql) {
        auto stmt = *store->db().prepare(sql);
        EXPECT_TRUE(*stmt.step());
        return stmt.is_null(0) ? std::string() : (stmt.text_at(0) ? *stmt.text_at(0) : std::to_string(*stmt.integer_at(0)));
    };
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(pragma("PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(pragma("PRAGMA busy_timeout"), "5000");
}

TEST_F(Schema, NewerFileIsRefusedAndLeftAsItWas) {
    {
        auto store = store::open(db_);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->db().exec("INSERT INTO counters VALUES ('id:HYP', 7); "
                                     "UPDATE meta SET value = '2' WHERE key = 'schema_version'"));
    }
    auto before = cli(db_, ".dump");
    auto refused = store::open(db_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "lab_db_newer");
    EXPECT_EQ(refused.error().fmt(),
              "lab.db uses schema version 2, but this Orvo only knows version 1. Update Orvo to open the Trading lab.");
    EXPECT_EQ(cli(db_, ".dump"), before);
}

TEST_F(Schema, TextFileNamedLabDbIsRefusedUnchanged) {
    std::string const content = "these are my notes, not a database\n";
    std::ofstream(db_) << content;
    auto refused = store::open(db_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), store::LabStoreError::Kind::Sqlite);
    EXPECT_EQ(refused.error().fmt(), "lab database error: file is not a database");
    EXPECT_EQ(slurp(db_), content);
}

TEST_F(Schema, UnreadableVersionWithTablesRollsBackTheMigration) {
    {
        auto store = store::open(db_);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->db().exec("UPDATE meta SET value = 'one' WHERE key = 'schema_version'"));
    }
    LogCapture logs;
    auto failed = store::open(db_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().fmt(), "lab database error: table counters already exists");
    EXPECT_FALSE(logs.has_prefix("lab.db rollback failed"));
    EXPECT_EQ(cli(db_, "\"SELECT value FROM meta WHERE key = 'schema_version'\""), "one\n");
}

TEST_F(Schema, VersionTextReading) {
    struct Case {
        char const* stored;
        std::int64_t version;
    };
    Case const cases[] = {{"1", 1}, {"-3", -3}, {"x", 0}, {"1 ", 0}, {"", 0}, {"99999999999999999999", 0}};
    auto store = store::open(db_);
    ASSERT_TRUE(store);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store::meta_put(*store, "schema_version", c.stored));
        EXPECT_EQ(*store::read_schema_version(store->db()), c.version);
    }
}

class Repair : public StoreTest {};

TEST_F(Repair, RunningSyncsBecomeFailed) {
    exec("INSERT INTO data_syncs (id, source, status, started_at, triggered_by) VALUES "
         "('SYN-0001', 'fred', 'running', 't', 'owner'), ('SYN-0002', 'sec', 'running', 't', 'owner'), "
         "('SYN-0003', 'fred', 'done', 't', 'owner')");
    EXPECT_EQ(*store::fail_interrupted_syncs(store_), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_syncs WHERE status = 'failed' AND finished_at = "
                    "'2025-03-04T05:06:07.089Z' AND error = 'Orvo was closed while this sync was running.'"),
              2);
    EXPECT_EQ(text("SELECT status FROM data_syncs WHERE id = 'SYN-0003'"), "done");
    EXPECT_EQ(*store::fail_interrupted_syncs(store_), 0);
}

TEST_F(Repair, StrictTablesAndDeclaredReferences) {
    struct Case {
        char const* name;
        char const* sql;
    };
    Case const refused[] = {
        {"text in an INTEGER column", "INSERT INTO counters VALUES ('id:X', 'many')"},
        {"run of a missing task", "INSERT INTO runs (id, task_id, agent_id, attempt, status, started_at, updated_at) "
                                  "VALUES ('RUN-000001', 'TSK-404', 'a', 1, 'running', 't', 't')"},
        {"review of a missing hypothesis",
         "INSERT INTO reviews (id, hypothesis_id, reviewer_agent, round, verdict, summary, independent_checks, "
         "created_at) VALUES ('REV-0001', 'HYP-404', 'c', 1, 'approve', 's', '[]', 't')"},
        {"backtest of a missing strategy",
         "INSERT INTO backtests (id, strategy_version_id, strategy_id, mode, status, verdict, created_at, updated_at) "
         "VALUES ('BT-0001', 'STV-404', 'STR-404', 'research', 'queued', 'pending', 't', 't')"},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(store_.db().exec(c.sql));
    }
    exec("INSERT INTO meta VALUES ('n', 12, 't')");  // a number in a TEXT column is kept as its text
    EXPECT_EQ(text("SELECT typeof(value) FROM meta WHERE key = 'n'"), "text");
    add_task_row("TSK-000001");  // session_id may be NULL
    exec("INSERT INTO strategies (id, name, created_by, status, created_at, updated_at) VALUES ('STR-0001', 'n', 'a', "
         "'draft', 't', 't')");
    exec("INSERT INTO strategy_versions (id, strategy_id, version, spec, spec_hash, provenance, hypotheses, change_note, "
         "created_by, created_at) VALUES ('STV-0001', 'STR-0001', 1, '{}', 'h', '[]', '[]', 'n', 'a', 't')");
    EXPECT_FALSE(store_.db().exec(
        "INSERT INTO strategy_versions (id, strategy_id, version, spec, spec_hash, provenance, hypotheses, change_note, "
        "created_by, created_at) VALUES ('STV-0002', 'STR-0001', 1, '{}', 'h', '[]', '[]', 'n', 'a', 't')"));
}

}  // namespace
}  // namespace orvo::lab::test
