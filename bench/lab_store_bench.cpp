// The lab store against a raw SQLite C loop: both insert 100,000 events and 10,000 tasks with the same
// statements (insert, id counter, read-back) and query them back into the same records, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/store/events.h"
#include "lab/store/schema.h"
#include "lab/store/store.h"
#include "lab/store/tasks.h"
#include "summary.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo::lab;

// Divided over the ten groups, this gives 10,000 events per session and 1,000 tasks per agent for
// the read queries to return.
constexpr int event_count = 100'000;
constexpr int task_count = 10'000;
constexpr int groups = 10;  // sessions of the events, agents of the tasks: each query reads one group

// Memory-backed when the machine has it, so the numbers measure the store's work rather than the disk's.
fs::path fresh_dir(char const* name) {
    // With an error code passed in, a failed check returns false instead of throwing, and the code
    // falls back to the temp directory. The process id keeps parallel runs apart, and removing
    // leftovers first ensures that the database starts empty.
    std::error_code ec;
    auto base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    auto dir = base / fmt::format("orvo-bench-lab-store-{}-{}", name, ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Sessions count from 1 and agents from 0: index 13 gives SES-0004 and agent-3. For g below 10 the
// modulo changes nothing, so the read loops ask for exactly the names the inserts used.
std::string session_of(int i) { return fmt::format("SES-{:04}", i % groups + 1); }
std::string agent_of(int i) { return fmt::format("agent-{}", i % groups); }

std::size_t checksum_ = 0;  // keeps the reads observable

// ---- ours ----

void run_ours(fs::path const& dir) {
    // The store lives in this function, so opening it, creating its schema and closing it on
    // return all fall inside the timed run, as they do in run_baseline. It is gone before workload
    // deletes the directory.
    auto opened = store::open(dir / "lab.db");
    if (!opened) std::abort();
    auto s = std::move(opened).release_value();
    for (int i = 0; i < event_count; ++i) {
        auto e = events::NewEvent::of("task.progress", "Step done");
        e.session_id = session_of(i);
        e.task_id = "TSK-000001";
        // The step number makes each detail different, and run_baseline writes the same values, so
        // both sides serialize and parse equal JSON.
        e.detail = nlohmann::json{{"step", i}};
        e.refs = Refs{.task_id = "TSK-000001"};
        auto stored = store::insert_event(s, std::move(e));
        if (!stored) std::abort();
        // Uses a field of the returned event, so the result of the insert cannot be ignored.
        checksum_ += static_cast<std::size_t>(stored->id);
    }
    for (int i = 0; i < task_count; ++i) {
        store::NewTask t{.agent_id = agent_of(i), .title = "Study momentum", .instructions = "Read the data."};
        t.refs = Refs{.hypothesis_id = "HYP-0001"};
        auto stored = store::insert_task(s, std::move(t));
        if (!stored) std::abort();
        checksum_ += stored->title.size();
    }
    for (int g = 0; g < groups; ++g) {
        auto stmt = s.db().cached("SELECT * FROM events WHERE session_id = ?1 ORDER BY id");
        if (!stmt || !stmt->bind(1, session_of(g))) std::abort();
        while (true) {
            auto row = stmt->step();
            // Two levels to tell apart: an empty result is a failed step, while a held false means
            // there are no more rows.
            if (!row) std::abort();
            if (!*row) break;
            auto event = store::map_event_row(*stmt);
            if (!event) std::abort();
            checksum_ += event->title.size();
        }
    }
    for (int g = 0; g < groups; ++g) {
        auto stmt = s.db().cached("SELECT * FROM tasks WHERE agent_id = ?1 ORDER BY rowid");
        if (!stmt || !stmt->bind(1, agent_of(g))) std::abort();
        // Gathers the group into one vector, matching the vector that run_baseline fills for its
        // tasks.
        auto tasks = store::collect_tasks(*stmt);
        if (!tasks) std::abort();
        checksum_ += tasks->size();
    }
}

// ---- baseline: the C API by column index, prepared once ----

struct Raw {
    // run_baseline opens and closes this handle; the struct itself releases nothing.
    sqlite3* db = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused many times. The
    // caller must finalize what it gets back.
    sqlite3_stmt* prepare(char const* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) std::abort();
        return stmt;
    }
};

// For columns that are never NULL in this workload; nullable ones go through col_opt. The byte
// count supplies the length, so a zero byte inside the text would not cut it short.
std::string col_text(sqlite3_stmt* s, int i) {
    return std::string(reinterpret_cast<char const*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}
std::optional<std::string> col_opt(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return col_text(s, i);
}
// SQLITE_TRANSIENT makes SQLite copy the text during the call. Callers pass temporaries such as
// session_of(i), which are destroyed before the statement is stepped.
void bind_text(sqlite3_stmt* s, int i, std::string const& v) {
    sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
// Looks only for the two keys that this workload writes. {"taskId":"TSK-000001"} sets task_id and
// leaves hypothesis_id unset.
Refs raw_refs(std::string const& text) {
    Refs refs;
    auto j = nlohmann::json::parse(text);
    if (auto f = j.find("taskId"); f != j.end()) refs.task_id = f->get<std::string>();
    if (auto f = j.find("hypothesisId"); f != j.end()) refs.hypothesis_id = f->get<std::string>();
    return refs;
}
// Reads by fixed position, so the indexes must follow the column order of the events table, which
// is what SELECT * returns. A column added in the middle would shift every later field.
events::LabEvent raw_event(sqlite3_stmt* s) {
    events::LabEvent e;
    e.id = sqlite3_column_int64(s, 0);
    e.ts = col_text(s, 1);
    e.session_id = col_opt(s, 2);
    e.task_id = col_opt(s, 3);
    e.agent_id = col_opt(s, 4);
    e.kind = col_text(s, 5);
    auto level = col_text(s, 6);
    // A comparison is enough here because each event is inserted with level info.
    e.level = level == "info" ? events::EventLevel::Info : events::EventLevel::Error;
    e.title = col_text(s, 7);
    if (auto d = col_opt(s, 8)) e.detail = nlohmann::json::parse(*d);
    if (auto r = col_opt(s, 9)) e.refs = raw_refs(*r);
    return e;
}
// Depends on the column order of the tasks table in the same way as raw_event, from id at 0 to
// output_tokens at 22.
store::LabTask raw_task(sqlite3_stmt* s) {
    store::LabTask t;
    t.id = col_text(s, 0);
    t.session_id = col_opt(s, 1);
    t.cycle = sqlite3_column_int64(s, 2);
    t.parent_id = col_opt(s, 3);
    t.agent_id = col_text(s, 4);
    t.kind = *store::parse_task_kind(col_text(s, 5));
    t.title = col_text(s, 6);
    t.instructions = col_text(s, 7);
    t.refs = raw_refs(col_text(s, 8));
    // Set without reading column 9, since the insert writes 'queued' and nothing in this run
    // changes it.
    t.status = store::TaskStatus::Queued;
    t.priority = sqlite3_column_int64(s, 10);
    t.attempts = sqlite3_column_int64(s, 11);
    t.created_by = col_opt(s, 12);
    t.created_at = col_text(s, 13);
    t.started_at = col_opt(s, 14);
    t.finished_at = col_opt(s, 15);
    t.summary = col_opt(s, 16);
    t.outcome = col_opt(s, 17);
    t.error = col_opt(s, 18);
    t.tool_calls = sqlite3_column_int64(s, 19);
    t.cost_usd = sqlite3_column_double(s, 20);
    t.input_tokens = sqlite3_column_int64(s, 21);
    t.output_tokens = sqlite3_column_int64(s, 22);
    return t;
}
// Finishes and rewinds a statement. An INSERT with RETURNING stops at its row first, so it has to
// be stepped again to reach the end. Read the returned value before calling this, because it is no
// longer available afterwards.
void step_done(sqlite3_stmt* s) {
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
}

void run_baseline(fs::path const& dir) {
    Raw r;
    if (sqlite3_open_v2((dir / "lab.db").c_str(), &r.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        std::abort();
    // In WAL mode, synchronous NORMAL avoids a disk sync at each commit. That matters because no
    // BEGIN is issued below, so every insert commits on its own.
    sqlite3_exec(r.db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = 1; PRAGMA synchronous = NORMAL", nullptr,
                 nullptr, nullptr);
    sqlite3_busy_timeout(r.db, 5000);
    // Both parts come from the store's own schema, so the tables match ours. The semicolon
    // separates them, as sqlite3_exec runs the joined text as a series of statements.
    std::string schema = std::string(store::schema::meta_statement) + ";" + std::string(store::schema::version_1_script);
    if (sqlite3_exec(r.db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();

    auto insert_event = r.prepare("INSERT INTO events (ts, session_id, task_id, agent_id, kind, level, title, detail, refs)\n"
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\nRETURNING id");
    auto select_event = r.prepare("SELECT * FROM events WHERE id = ?1");
    // Creates the counter at 1 on first use and adds one after that, returning the new value in
    // the same statement: 1, 2, 3 and so on.
    auto bump = r.prepare("INSERT INTO counters (name, value) VALUES (?1, 1)\n"
                          "             ON CONFLICT(name) DO UPDATE SET value = value + 1\n             RETURNING value");
    // ?12 fills both created_at and updated_at, so the two are equal on a new task.
    auto insert_task = r.prepare(
        "INSERT INTO tasks (id, session_id, cycle, parent_id, agent_id, kind, title, instructions, refs, status,\n"
        "                   priority, created_by, created_at, updated_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'queued', ?10, ?11, ?12, ?12)");
    auto select_task = r.prepare("SELECT * FROM tasks WHERE id = ?1");
    auto clock = orvo::core::make_system_clock();

    for (int i = 0; i < event_count; ++i) {
        // Parameters keep their values across a reset, and each pass binds all nine again. The
        // timestamp is taken per event, so formatting the clock is part of the cost.
        bind_text(insert_event, 1, store::time_text(clock->wall()));
        bind_text(insert_event, 2, session_of(i));
        bind_text(insert_event, 3, "TSK-000001");
        sqlite3_bind_null(insert_event, 4);
        bind_text(insert_event, 5, "task.progress");
        bind_text(insert_event, 6, "info");
        bind_text(insert_event, 7, "Step done");
        bind_text(insert_event, 8, nlohmann::json{{"step", i}}.dump());
        bind_text(insert_event, 9, R"({"taskId":"TSK-000001"})");
        // A row is expected rather than completion, because the RETURNING clause hands back the
        // new id.
        if (sqlite3_step(insert_event) != SQLITE_ROW) std::abort();
        auto id = sqlite3_column_int64(insert_event, 0);
        step_done(insert_event);
        sqlite3_bind_int64(select_event, 1, id);
        if (sqlite3_step(select_event) != SQLITE_ROW) std::abort();
        checksum_ += static_cast<std::size_t>(raw_event(select_event).id);
        // Resetting after the single row ends the read, so it does not stay open while the next
        // event is inserted.
        sqlite3_reset(select_event);
    }
    for (int i = 0; i < task_count; ++i) {
        bind_text(bump, 1, "id:TSK");
        if (sqlite3_step(bump) != SQLITE_ROW) std::abort();
        // Pads the counter to six digits: the first task is TSK-000001 and the last is TSK-010000,
        // since the fresh database starts the counter anew.
        auto id = fmt::format("TSK-{:06}", sqlite3_column_int64(bump, 0));
        step_done(bump);
        bind_text(insert_task, 1, id);
        sqlite3_bind_null(insert_task, 2);
        sqlite3_bind_int64(insert_task, 3, 0);
        sqlite3_bind_null(insert_task, 4);
        bind_text(insert_task, 5, agent_of(i));
        bind_text(insert_task, 6, "plan");
        bind_text(insert_task, 7, "Study momentum");
        bind_text(insert_task, 8, "Read the data.");
        bind_text(insert_task, 9, R"({"hypothesisId":"HYP-0001"})");
        sqlite3_bind_int64(insert_task, 10, 0);
        sqlite3_bind_null(insert_task, 11);
        bind_text(insert_task, 12, store::time_text(clock->wall()));
        // This insert has no RETURNING clause, so success is SQLITE_DONE on the first step.
        if (sqlite3_step(insert_task) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert_task);
        bind_text(select_task, 1, id);
        if (sqlite3_step(select_task) != SQLITE_ROW) std::abort();
        checksum_ += raw_task(select_task).title.size();
        sqlite3_reset(select_task);
    }
    auto list_events = r.prepare("SELECT * FROM events WHERE session_id = ?1 ORDER BY id");
    for (int g = 0; g < groups; ++g) {
        bind_text(list_events, 1, session_of(g));
        while (sqlite3_step(list_events) == SQLITE_ROW) checksum_ += raw_event(list_events).title.size();
        // The statement must be reset before the next group's session can be bound; binding to one
        // that is still in progress is refused as misuse.
        sqlite3_reset(list_events);
    }
    auto list_tasks = r.prepare("SELECT * FROM tasks WHERE agent_id = ?1 ORDER BY rowid");
    for (int g = 0; g < groups; ++g) {
        bind_text(list_tasks, 1, agent_of(g));
        std::vector<store::LabTask> tasks;
        while (sqlite3_step(list_tasks) == SQLITE_ROW) tasks.push_back(raw_task(list_tasks));
        checksum_ += tasks.size();
        sqlite3_reset(list_tasks);
    }
    // All seven statements are finalized before the close, so the connection is really released
    // here and not kept alive by a leftover statement.
    for (auto* s : {insert_event, select_event, bump, insert_task, select_task, list_events, list_tasks})
        sqlite3_finalize(s);
    sqlite3_close_v2(r.db);
}

// Takes the side to run as a template argument, so both go through identical timing code. Creating
// and deleting the directory happen with the timer paused, and each iteration gets an empty
// database.
template <void (*Run)(fs::path const&)>
void workload(benchmark::State& state, char const* name) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = fresh_dir(name);
        state.ResumeTiming();
        Run(dir);
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
}

void BM_baseline(benchmark::State& state) { workload<run_baseline>(state, "raw"); }
void BM_ours(benchmark::State& state) { workload<run_ours>(state, "ours"); }

// Alternating the two sides spreads any drift of the machine over both.
BENCHMARK(BM_baseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
// One iteration is the entire workload, so the time per iteration is the time for the whole run.
// Three repetitions give Summary several samples to choose the best from.
BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Reports the best repetition of each side in ms for the whole workload, and their ratio.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("lab_store", "ms", 1) {
        // Starting from infinity lets the first measured run replace the value through std::min. A
        // side that was filtered out stays infinite.
        ours_ = baseline_ = std::numeric_limits<double>::infinity();
    }

private:
    void collect(Run const& run) override {
        // Repetitions also produce aggregate entries such as mean and standard deviation. They are
        // skipped because a small deviation would otherwise pass for the fastest run.
        if (run.run_type != Run::RT_Iteration) return;
        auto& best = is_ours(run) ? ours_ : baseline_;
        // The adjusted time is per iteration and in the benchmark's own unit, which both
        // registrations set to milliseconds.
        best = std::min(best, run.GetAdjustedRealTime());
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
    // A zero sum means neither side ran. Otherwise main reaches its end, which returns 0.
    if (checksum_ == 0) return 1;
}
