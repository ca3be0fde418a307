// lab_cycle: the part of an orchestrator cycle that holds the lab store, on a session of 10,000 tasks (1,000
// queued) with 1,000 knowledge entries and 200 hypotheses: a tick that starts nothing (every slot is taken)
// and a cycle that starts the CQRO's plan task, its digest brief included. The baseline runs the same
// statements, with the same values, through the raw SQLite C API in the same run over the same lab.db:
// the statements are those our side ran, as the trace hook saw them. A start's writes are undone after each
// iteration on both sides, outside the timed part.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/clock.h"
#include "lab/orchestrator/orchestrator.h"
#include "lab/store/store.h"
#include "lab_bench_db.h"
#include "summary.h"

namespace {

using namespace orvo::lab;
using Clock = std::chrono::steady_clock;

constexpr char const* now_text = "2025-06-01T12:00:00.000Z";
// The researchers the queued and running tasks belong to; one of them runs per slot.
constexpr char const* researchers[] = {"sd", "trend", "cot", "volume", "fundamental", "seasonality"};

std::chrono::system_clock::time_point bench_now() {
    std::tm tm{};
    tm.tm_year = 125;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The store's clock stands at `bench_now` for every stamp the cycle writes.
struct BenchClock final : orvo::core::Clock {
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall() override { return bench_now(); }
    void after(orvo::App&, std::chrono::milliseconds, std::function<void()>) override {}
};

void exec(store::Connection& db, std::string const& sql) {
    if (!db.exec(sql)) std::abort();
}

void fill(store::LabStore& s) {
    s.clock = std::make_shared<BenchClock>();
    auto& db = s.db();
    exec(db, "BEGIN");
    exec(db, "INSERT INTO missions (id, name, objective, markets, objectives, holdout_start, definition, created_at, "
             "updated_at) VALUES ('M-001', 'Breadth edges', 'Find a daily edge in index breadth.', '[\"SPY\",\"QQQ\"]', "
             "'[\"net expectancy above 0.1R\"]', '2024-05-01', '{}', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')");
    exec(db, fmt::format("INSERT INTO sessions (id, name, mission_id, duration, duration_secs, status, created_at, started_at, "
                         "deadline_at, heartbeat_at, cycle, phase, model, claude_mode, active_manager, state, updated_at) "
                         "VALUES ('SES-0001', 'Breadth', 'M-001', '25h', 90000, 'running', '2025-06-01T11:00:00.000Z', "
                         "'2025-06-01T11:00:00.000Z', '2025-06-02T12:00:00.000Z', '{0}', 4, 'cycle 4', 'opus', "
                         "'subscription', 'cqro', '{{\"accountedAt\":\"{0}\"}}', '{0}')",
                         now_text));
    for (int i = 0; i < 10000; ++i) {
        // 1,000 queued, the six running ones, the rest done over four cycles.
        auto status = i < 1000 ? "queued" : i < 1006 ? "running" : i % 7 ? "done" : "failed";
        auto agent = i < 1000 ? researchers[i % 6] : i < 1006 ? researchers[i - 1000] : researchers[i % 6];
        auto stmt = db.cached(
            "INSERT INTO tasks (id, session_id, cycle, agent_id, kind, title, instructions, refs, status, priority, "
            "attempts, created_by, created_at, summary, tool_calls, cost_usd, updated_at) VALUES (?1, 'SES-0001', ?2, ?3, "
            "'research', ?4, 'Look for divergences between breadth and price over the last decade.', "
            "'{\"hypothesisId\":\"HYP-0001\"}', ?5, ?6, 1, 'cqro', ?7, ?8, 12, 0.25, ?7)");
        if (!stmt ||
            !stmt->bind_all(fmt::format("TSK-{:06}", i + 1), static_cast<std::int64_t>(1 + i % 4), agent,
                            fmt::format("Study {}", i), status, static_cast<std::int64_t>(i % 3),
                            fmt::format("2025-06-01T11:{:02}:{:02}.000Z", i / 600 % 60, i % 60),
                            i >= 1006 ? "Found a weak edge." : "") ||
            !stmt->execute())
            std::abort();
    }
    // The plan task the start cycle starts: the CQRO's, above every researcher's.
    exec(db, "INSERT INTO tasks (id, session_id, cycle, agent_id, kind, title, instructions, status, priority, created_at, "
             "updated_at) VALUES ('TSK-010001', 'SES-0001', 4, 'cqro', 'plan', 'Plan cycle 4', 'Plan the next cycle.', "
             "'queued', 100, '2025-06-01T11:59:00.000Z', '2025-06-01T11:59:00.000Z')");
    for (int i = 0; i < 1000; ++i) {
        auto stmt = db.cached(
            "INSERT INTO kb_entries (id, session_id, task_id, agent_id, kind, title, body, refs, created_at) VALUES "
            "(?1, 'SES-0001', ?2, ?3, ?4, ?5, ?6, '{}', ?7)");
        static char const* kinds[] = {"discovery", "lesson", "rejection", "note", "decision"};
        if (!stmt ||
            !stmt->bind_all(fmt::format("KB-{:04}", i + 1), fmt::format("TSK-{:06}", 1007 + i), researchers[i % 6],
                            kinds[i % 5], fmt::format("Breadth thrusts after {} down days", i % 40),
                            "Breadth thrusts after long declines were followed by positive 20-day returns in most "
                            "years, but the effect fades after costs on QQQ.",
                            fmt::format("2025-05-{:02}T10:00:00.000Z", 1 + i % 28)) ||
            !stmt->execute())
            std::abort();
    }
    static char const* statuses[] = {"proposed", "under_criticism", "approved_for_testing", "rejected", "validated"};
    for (int i = 0; i < 200; ++i) {
        auto stmt = db.cached(
            "INSERT INTO hypotheses (id, session_id, author_agent, critic_agent, department, title, markets, signal_name, "
            "rationale, data_sources, calculation, availability, expected_use, limitations, test_design, uncertainty, "
            "evidence, status, created_at, updated_at) VALUES (?1, 'SES-0001', ?2, 'sd-critic', 'technical', ?3, "
            "'[\"SPY\",\"QQQ\"]', 'breadth_thrust', 'flows persist', '[\"massive:daily\"]', 'c', 'eod', 'entry', "
            "'[\"thin\"]', 'wf', 'medium', '[]', ?4, ?5, ?5)");
        if (!stmt ||
            !stmt->bind_all(fmt::format("HYP-{:04}", i + 1), researchers[i % 6], fmt::format("Hypothesis {}", i),
                            statuses[i % 5], fmt::format("2025-05-{:02}T09:00:00.000Z", 1 + i % 28)) ||
            !stmt->execute())
            std::abort();
    }
    exec(db, "COMMIT");
}

orvo::bench::LabBenchDb& lab() {
    static orvo::bench::LabBenchDb shared("lab-cycle", fill);
    return shared;
}

LabSettings settings() {
    auto s = LabSettings::defaults();
    s.maxParallelAgents = 6;
    return s;
}

std::optional<LabPaths> paths() {
    LabPaths p;
    p.home = lab().dir;
    p.db = lab().dir / "lab.db";
    p.agents = std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "agents";
    p.prompts = std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "prompts";
    p.data = lab().dir / "data";
    p.indicators = lab().dir / "indicators";
    return p;
}

orchestrator::CycleEnv env() {
    orchestrator::CycleEnv e;
    e.runtime_readiness = orchestrator::RuntimeReadiness::Ready;
    e.sources = "- Massive API key: present (price syncs possible, about 5 requests per minute)\n"
                "- Research runtime: ready (Python 3.11.2)\n- Local datasets: none synced yet\n";
    e.paths = paths();
    return e;
}

// What a start cycle changes before its step: one running task ends, so one slot is free.
constexpr char const* free_a_slot = "UPDATE tasks SET status = 'done' WHERE id = 'TSK-001006'";

std::size_t checksum_ = 0;

// Our side: the store part of a cycle, timed alone; `setup` and the undo run outside the time.
double ours_once(char const* setup) {
    auto& s = lab().store;
    exec(s.db(), "SAVEPOINT bench");
    if (setup) exec(s.db(), setup);
    auto started = Clock::now();
    auto step = orchestrator::locked_step(s, settings(), paths(), env(), nullptr);
    auto took = std::chrono::duration<double>(Clock::now() - started).count();
    checksum_ += step.out.launches.size() * 1000 + step.out.events.size() + step.out.changes.size() + 1;
    for (auto const& spec : step.out.launches) checksum_ += spec.prompt.size();
    exec(s.db(), "ROLLBACK TO bench");
    exec(s.db(), "RELEASE bench");
    return took;
}

// The statements one of our cycles runs, with their values in place, in order.
std::vector<std::string> traced(char const* setup) {
    std::vector<std::string> seen;
    auto* db = lab().store.db().raw();
    auto hook = [](unsigned, void* context, void* statement, void*) -> int {
        auto* list = static_cast<std::vector<std::string>*>(context);
        char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        // Trigger programs report as "-- …" comments; their statements belong to the one that fired them.
        if (text && std::string_view(text).substr(0, 2) != "--") list->emplace_back(text);
        sqlite3_free(text);
        return 0;
    };
    auto& s = lab().store;
    exec(s.db(), "SAVEPOINT bench");
    if (setup) exec(s.db(), setup);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, hook, &seen);
    auto step = orchestrator::locked_step(s, settings(), paths(), env(), nullptr);
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    exec(s.db(), "ROLLBACK TO bench");
    exec(s.db(), "RELEASE bench");
    // The start cycle must have started the plan task, and the tick nothing.
    if (step.out.launches.size() != (setup ? 1u : 0u)) {
        fmt::print(stderr, "lab_cycle: the {} launched {} attempts\n", setup ? "start" : "tick", step.out.launches.size());
        for (auto const& e : step.out.events) fmt::print(stderr, "  {}: {}\n", e.kind, e.title);
        std::abort();
    }
    return seen;
}

// The raw side: its own connection, every traced statement prepared once, each run stepping through all rows
// and reading every column.
class Raw {
public:
    explicit Raw(char const* setup) : setup_(setup) {
        auto texts = traced(setup);
        if (sqlite3_open_v2((lab().dir / "lab.db").c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            std::abort();
        sqlite3_busy_timeout(db_, 5000);
        for (auto const& text : texts) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db_, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(text);
            statements_.push_back(stmt);
        }
    }
    ~Raw() {
        for (auto* stmt : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    double once() {
        run("SAVEPOINT bench");
        if (setup_) run(setup_);
        auto started = Clock::now();
        for (auto* stmt : statements_) {
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                for (int i = 0, n = sqlite3_column_count(stmt); i < n; ++i) {
                    if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) checksum_ += sqlite3_column_int64(stmt, i) & 1;
                    else checksum_ += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) & 1;
                }
            }
            if (rc != SQLITE_DONE) fail(sqlite3_sql(stmt));
            sqlite3_reset(stmt);
        }
        auto took = std::chrono::duration<double>(Clock::now() - started).count();
        run("ROLLBACK TO bench");
        run("RELEASE bench");
        return took;
    }

private:
    void run(char const* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    [[noreturn]] void fail(std::string_view sql) {
        fmt::print(stderr, "lab_cycle: the raw side failed on {}: {}\n", sql, sqlite3_errmsg(db_));
        std::abort();
    }
    char const* setup_;
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

void BM_ours_tick(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(ours_once(nullptr));
}
void BM_raw_tick(benchmark::State& state) {
    Raw raw(nullptr);
    for (auto _ : state) state.SetIterationTime(raw.once());
}
void BM_ours_start(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(ours_once(free_a_slot));
}
void BM_raw_start(benchmark::State& state) {
    Raw raw(free_a_slot);
    for (auto _ : state) state.SetIterationTime(raw.once());
}

BENCHMARK(BM_ours_tick)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_raw_tick)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_ours_start)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_raw_start)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    orvo::bench::PairedSummary reporter("lab_cycle", "ms", 3);
    orvo::bench::run_benchmarks(argc, argv, reporter);
    return checksum_ == 0 ? 1 : 0;
}
