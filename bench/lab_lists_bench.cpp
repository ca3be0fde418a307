// lab_tasks, lab_events and lab_hypotheses at limit 1,000 on 20,000 tasks, 100,000 events and 2,000
// hypotheses, against the same statements through the raw SQLite C API with a plain nlohmann writer, in the
// same run over the same lab.db. Ours is the commands' query and writer: rows mapped to records, written as
// the answer's JSON text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/commands/queries.h"
#include "lab/commands/records.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/hypotheses.h"
#include "lab/store/store.h"
#include "lab_bench_db.h"
#include "summary.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo::lab;
using nlohmann::json;

// Shared by both sides: passed as the query limit on ours and formatted into the raw SQL, so
// changing it here keeps the two result sets the same size.
constexpr std::int64_t limit = 1000;

// Builds a valid timestamp from any non-negative index: the day stays within 1 to 28, so it exists
// in every month. For example, 59 gives 2025-12-04T11:59:00.000Z. Values do not rise with i and
// repeat every 840 indexes, so rows sorted by time contain ties.
std::string at(int i) { return fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00.000Z", i % 12 + 1, i % 28 + 1, i % 24, i % 60); }

// Loads the whole data set through the store's own connection and aborts on the first failure, so
// no benchmark ever runs on a partly filled database. Columns left out of an INSERT fall back to
// their schema default or NULL.
void fill(store::LabStore& s) {
    auto& db = s.db();
    auto exec = [&](std::string const& sql) {
        if (!db.exec(sql)) std::abort();
    };
    // One transaction around all 122,000 inserts; without it SQLite would commit each row
    // separately and setup would take far longer.
    exec("BEGIN");
    for (int i = 0; i < 20000; ++i) {
        auto stmt = db.cached(
            "INSERT INTO tasks (id, session_id, agent_id, kind, title, instructions, refs, status, created_at, "
            "summary, cost_usd, tool_calls, updated_at) VALUES (?1, NULL, ?2, 'research', ?3, ?4, "
            "'{\"hypothesisId\":\"HYP-0001\"}', ?5, ?6, ?7, 0.25, 12, ?6)");
        // Values bind in order to ?1 through ?7, and ?6 serves both created_at and updated_at.
        // Task 7 becomes TSK-000007 for agent sd, done, with a summary; task 6 goes to trend,
        // queued, with an empty string as summary rather than NULL.
        if (!stmt ||
            !stmt->bind_all(fmt::format("TSK-{:06}", i), i % 3 ? "sd" : "trend", fmt::format("Task {}", i),
                            "Look for divergences between breadth and price over the last decade.",
                            i % 2 ? "done" : "queued", at(i), i % 2 ? "Found a weak edge." : "") ||
            !stmt->execute())
            std::abort();
    }
    for (int i = 0; i < 100000; ++i) {
        auto stmt = db.cached(
            "INSERT INTO events (ts, session_id, task_id, agent_id, kind, level, title, detail, refs) VALUES "
            "(?1, 'SES-0001', ?2, 'sd', ?3, 'info', ?4, ?5, NULL)");
        // The modulo spreads the events over the existing tasks, five each: events 3, 20003,
        // 40003, 60003 and 80003 all belong to TSK-000003. Every fourth event is a task_done. The
        // doubled braces are fmt escapes, so the stored detail is a plain JSON object.
        if (!stmt ||
            !stmt->bind_all(at(i), fmt::format("TSK-{:06}", i % 20000), i % 4 ? "tool_call" : "task_done",
                            fmt::format("Event {}", i), fmt::format(R"({{"tool":"lab_kb_note","n":{},"ok":true}})", i)) ||
            !stmt->execute())
            std::abort();
    }
    for (int i = 0; i < 2000; ++i) {
        auto stmt = db.cached(
            "INSERT INTO hypotheses (id, author_agent, department, title, markets, signal_name, rationale, data_sources, "
            "calculation, availability, expected_use, limitations, test_design, uncertainty, evidence, status, "
            "created_at, updated_at) VALUES (?1, 'sd', 'technical', ?2, '[\"SPY\",\"QQQ\"]', 'gap', ?3, "
            "'[\"massive:daily\"]', 'c', 'eod', 'entry', '[\"thin\"]', 'wf', 'medium', "
            "'[{\"experimentId\":\"EXP-0001\",\"claim\":\"holds\"}]', 'proposed', ?4, ?4)");
        // With 2,000 rows and timestamps that repeat every 840, HYP-0000, HYP-0840 and HYP-1680
        // share one updated_at, which is why a query sorted by that column needs a second key for
        // a fixed order.
        if (!stmt || !stmt->bind_all(fmt::format("HYP-{:04}", i), fmt::format("Hypothesis {}", i), "flows persist", at(i)) ||
            !stmt->execute())
            std::abort();
    }
    exec("COMMIT");
}

// The database is built and filled on the first call and reused by every later one. Callers reach
// it before their timing loop, which keeps the fill out of the measured time.
orvo::bench::LabBenchDb& lab() {
    static orvo::bench::LabBenchDb shared("lab-lists", fill);
    return shared;
}

// Sums the bytes of JSON produced by both sides. This makes the output count as used, and main
// reads it to tell whether anything ran.
std::size_t checksum_ = 0;

void BM_ours_tasks(benchmark::State& state) {
    auto& db = lab();
    for (auto _ : state) {
        // Query and writing are timed together, and the output string starts empty in each
        // iteration, so its growth is paid for every time, as it is for the string that the raw
        // side dumps.
        auto rows = commands::query_tasks(db.store, {.limit = limit});
        if (!rows) std::abort();
        std::string out;
        store::write_tasks(*rows, out);
        checksum_ += out.size();
    }
}

void BM_ours_events(benchmark::State& state) {
    auto& db = lab();
    for (auto _ : state) {
        auto rows = commands::query_events(db.store, {.limit = limit});
        if (!rows) std::abort();
        std::string out;
        commands::write_events(*rows, out);
        checksum_ += out.size();
    }
}

void BM_ours_hypotheses(benchmark::State& state) {
    auto& db = lab();
    for (auto _ : state) {
        // Must select the same rows as the statement in BM_raw_hypotheses for the two times to be
        // comparable.
        auto rows = store::query_hypotheses(db.store, {.limit = limit});
        if (!rows) std::abort();
        std::string out;
        store::write_hypotheses(*rows, out);
        checksum_ += out.size();
    }
}

// The raw side: one prepared statement, each row's columns read by position into a plain JSON object.
class Raw {
public:
    // Calling lab() here also creates and fills the database if no benchmark has done so yet, so
    // the read-only open finds an existing file. Opening and preparing happen once per benchmark,
    // outside the timed loop.
    explicit Raw(std::string const& sql) {
        if (sqlite3_open_v2((lab().dir / "lab.db").c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
                SQLITE_OK ||
            sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            std::abort();
        // The names are copied because SQLite owns the returned pointers and may drop them when
        // the statement is prepared again or finalized.
        for (int i = 0; i < sqlite3_column_count(stmt_); ++i) names_.emplace_back(sqlite3_column_name(stmt_, i));
    }
    ~Raw() {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    // Resolves a name to its position by a linear scan, meant for setup before the loop. An
    // unknown name aborts, so a renamed column stops the benchmark instead of yielding wrong data.
    int column(std::string_view name) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return static_cast<int>(i);
        std::abort();
    }
    // Steps through the full result, turning each row into JSON with the given callable, then
    // serializes the array. With no rows the result is "[]".
    template <class Row>
    std::string run(Row&& row) {
        json list = json::array();
        while (sqlite3_step(stmt_) == SQLITE_ROW) list.push_back(row(stmt_));
        // Rewinds the statement so that the next iteration can execute it again without preparing
        // it anew.
        sqlite3_reset(stmt_);
        return list.dump();
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<std::string> names_;
};

// SQL NULL becomes JSON null. The type is checked before the text is fetched, since fetching may
// convert the value and make the reported type meaningless.
json text(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return nullptr;
    return std::string(reinterpret_cast<char const*>(sqlite3_column_text(s, i)),
                       static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}
// For columns that hold JSON as text: the content is parsed and nested as a value, where text()
// would embed it as an escaped string. Malformed content makes json::parse throw.
json parsed(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return nullptr;
    return json::parse(std::string_view(reinterpret_cast<char const*>(sqlite3_column_text(s, i)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
}
// SQLite returns 0 for a NULL column here, so this suits columns where null need not be told apart
// from zero.
json integer(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i); }

void BM_raw_tasks(benchmark::State& state) {
    Raw raw(fmt::format("SELECT * FROM tasks ORDER BY rowid DESC LIMIT {}", limit));
    std::vector<std::pair<char const*, int>> texts, optionals, integers;
    // Pairs each JSON key with its column name. The first entry spells out std::pair because the
    // list's element type is deduced from it; the bare braces after it convert to that type.
    for (auto [key, col] : {std::pair{"id", "id"}, {"agentId", "agent_id"}, {"kind", "kind"}, {"title", "title"},
                            {"instructions", "instructions"}, {"status", "status"}, {"createdAt", "created_at"}})
        texts.emplace_back(key, raw.column(col));
    for (auto [key, col] : {std::pair{"sessionId", "session_id"}, {"parentId", "parent_id"}, {"createdBy", "created_by"},
                            {"startedAt", "started_at"}, {"finishedAt", "finished_at"}, {"summary", "summary"},
                            {"outcome", "outcome"}, {"error", "error"}})
        optionals.emplace_back(key, raw.column(col));
    for (auto [key, col] : {std::pair{"cycle", "cycle"}, {"priority", "priority"}, {"attempts", "attempts"},
                            {"toolCalls", "tool_calls"}, {"inputTokens", "input_tokens"}, {"outputTokens", "output_tokens"}})
        integers.emplace_back(key, raw.column(col));
    int refs = raw.column("refs");
    int cost = raw.column("cost_usd");
    for (auto _ : state) {
        auto out = raw.run([&](sqlite3_stmt* s) {
            // Starts as JSON null and turns into an object at the first key assignment.
            json o;
            for (auto [key, i] : texts) o[key] = text(s, i);
            for (auto [key, i] : optionals) o[key] = text(s, i);
            for (auto [key, i] : integers) o[key] = integer(s, i);
            o["refs"] = parsed(s, refs);
            o["costUsd"] = sqlite3_column_double(s, cost);
            return o;
        });
        checksum_ += out.size();
    }
}

void BM_raw_events(benchmark::State& state) {
    Raw raw(fmt::format("SELECT * FROM events ORDER BY id DESC LIMIT {}", limit));
    // Positions are looked up once here, so the loop reads by index and does no name comparisons
    // per row.
    int id = raw.column("id"), detail = raw.column("detail"), refs = raw.column("refs");
    std::vector<std::pair<char const*, int>> texts;
    for (auto [key, col] : {std::pair{"ts", "ts"}, {"sessionId", "session_id"}, {"taskId", "task_id"},
                            {"agentId", "agent_id"}, {"kind", "kind"}, {"level", "level"}, {"title", "title"}})
        texts.emplace_back(key, raw.column(col));
    for (auto _ : state) {
        auto out = raw.run([&](sqlite3_stmt* s) {
            json o;
            o["id"] = integer(s, id);
            for (auto [key, i] : texts) o[key] = text(s, i);
            o["detail"] = parsed(s, detail);
            // The fill stores NULL refs for events, so this yields null without parsing, while
            // detail is parsed on each row.
            o["refs"] = parsed(s, refs);
            return o;
        });
        checksum_ += out.size();
    }
}

void BM_raw_hypotheses(benchmark::State& state) {
    // The shared select must name its hypotheses table h and end where an ORDER BY can follow. The
    // rowid key settles equal updated_at values, newest insert first.
    Raw raw(fmt::format("{} ORDER BY h.updated_at DESC, h.rowid DESC LIMIT {}", store::hypothesis_select, limit));
    std::vector<std::pair<char const*, int>> texts, lists;
    for (auto [key, col] :
         {std::pair{"id", "id"}, {"sessionId", "session_id"}, {"authorAgent", "author_agent"}, {"criticAgent", "critic_agent"},
          {"department", "department"}, {"title", "title"}, {"signalName", "signal_name"}, {"rationale", "rationale"},
          {"calculation", "calculation"}, {"availability", "availability"}, {"expectedUse", "expected_use"},
          {"testDesign", "test_design"}, {"uncertainty", "uncertainty"}, {"status", "status"}, {"parentId", "parent_id"},
          {"strategyVersionId", "strategy_version_id"}, {"finalVerdict", "final_verdict"}, {"createdAt", "created_at"},
          {"updatedAt", "updated_at"}})
        texts.emplace_back(key, raw.column(col));
    for (auto [key, col] : {std::pair{"markets", "markets"}, {"dataSources", "data_sources"},
                            {"limitations", "limitations"}, {"evidence", "evidence"}})
        lists.emplace_back(key, raw.column(col));
    int revision = raw.column("revision"), critical = raw.column("open_critical"), major = raw.column("open_major");
    for (auto _ : state) {
        auto out = raw.run([&](sqlite3_stmt* s) {
            json o;
            for (auto [key, i] : texts) o[key] = text(s, i);
            for (auto [key, i] : lists) o[key] = parsed(s, i);
            o["revision"] = integer(s, revision);
            o["openCritical"] = integer(s, critical);
            o["openMajor"] = integer(s, major);
            return o;
        });
        checksum_ += out.size();
    }
}

// Each side of a pair is registered next to the other, and MinTime repeats the loop until at least
// one second has been measured.
BENCHMARK(BM_ours_tasks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_raw_tasks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ours_events)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_raw_events)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ours_hypotheses)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_raw_hypotheses)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    orvo::bench::PairedSummary reporter("lab_lists", "ms", 3);
    orvo::bench::run_benchmarks(argc, argv, reporter);
    // A zero sum means no benchmark produced output, for example when a filter matched none, and
    // is reported as a failing exit code.
    return checksum_ == 0 ? 1 : 0;
}
