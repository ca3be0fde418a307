// lab_kb_search's memory search against the same four statements through the raw SQLite C API, in the same
// run over the same lab.db: 20,000 knowledge-base entries of 2 KB, 5,000 hypotheses, 5,000 experiments and
// 2,000 decisions, searched for two words.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/view/views.h"
#include "lab/store/store.h"
#include "lab_bench_db.h"
#include "summary.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo::lab;

// BM_raw spells out the same two words as LIKE patterns, and fill plants them in the rows, so the
// three must change together.
constexpr char const* query = "momentum gap";

std::string filler(int i) {
    std::string body = fmt::format("Entry {} on breakouts and volume. ", i);
    // Entries 0, 97, 194 and so on contain both words, 207 of the 20,000. The sentence goes in
    // before the padding, so the cut to 2,048 bytes can't remove it.
    if (i % 97 == 0) body += "A momentum study around the opening gap. ";
    while (body.size() < 2048) body += "Prices drift while liquidity shifts between sessions and desks. ";
    body.resize(2048);
    return body;
}

// One transaction covers all the inserts; otherwise each would commit by itself. A failed
// statement aborts, so no benchmark runs on a partly filled database.
void fill(store::LabStore& s) {
    auto& db = s.db();
    auto exec = [&](std::string const& sql) {
        if (!db.exec(sql)) std::abort();
    };
    exec("BEGIN");
    // The day stays within 1 to 28, so it is valid in every month. For example, 13 gives
    // 2025-02-14T13:13:00.000Z.
    auto at = [](int i) { return fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00.000Z", i % 12 + 1, i % 28 + 1, i % 24, i % 60); };
    for (int i = 0; i < 20000; ++i) {
        auto stmt = db.cached("INSERT INTO kb_entries (id, kind, title, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!stmt || !stmt->bind_all(fmt::format("KB-{:05}", i), i % 2 ? "lesson" : "note", fmt::format("Note {}", i),
                                     filler(i), at(i)) ||
            !stmt->execute())
            std::abort();
    }
    // Every signal_name is 'gap', so the second word matches all rows and "momentum" in the
    // rationale decides: 100 of 5,000 match. ?4 is bound once and fills both timestamps.
    for (int i = 0; i < 5000; ++i) {
        auto stmt = db.cached(
            "INSERT INTO hypotheses (id, author_agent, department, title, markets, signal_name, rationale, data_sources, "
            "calculation, availability, expected_use, limitations, test_design, uncertainty, evidence, status, "
            "created_at, updated_at) VALUES (?1, 'sd', 'technical', ?2, '[]', 'gap', ?3, '[]', 'c', 'eod', 'entry', "
            "'[]', 'wf', 'medium', '[]', 'proposed', ?4, ?4)");
        if (!stmt || !stmt->bind_all(fmt::format("HYP-{:04}", i), fmt::format("Hypothesis {}", i),
                                     i % 50 == 0 ? "momentum after the gap" : "flows persist", at(i)) ||
            !stmt->execute())
            std::abort();
    }
    // Every fortieth purpose has both words, so 125 rows match.
    for (int i = 0; i < 5000; ++i) {
        auto stmt = db.cached("INSERT INTO experiments (id, kind, purpose, params, status, summary, created_at) VALUES "
                              "(?1, 'event_study', ?2, '{}', 'done', ?3, ?4)");
        if (!stmt || !stmt->bind_all(fmt::format("EXP-{:04}", i), i % 40 == 0 ? "momentum gap" : "drift",
                                     R"({"n":12,"mean":0.1})", at(i)) ||
            !stmt->execute())
            std::abort();
    }
    // Rows 0, 30, 60 and so on match, 67 in all. Each of the four tables thus has more matches
    // than the raw statements' limit of 20.
    for (int i = 0; i < 2000; ++i) {
        auto stmt = db.cached("INSERT INTO decisions (id, agent_id, subject_kind, title, decision, rationale, created_at) "
                              "VALUES (?1, 'cqro', 'hypothesis', ?2, 'reject', ?3, ?4)");
        if (!stmt || !stmt->bind_all(fmt::format("DEC-{:04}", i), fmt::format("Decision {}", i),
                                     i % 30 == 0 ? "no momentum edge at the gap" : "weak", at(i)) ||
            !stmt->execute())
            std::abort();
    }
    exec("COMMIT");
}

// The database is built on the first call and shared by both benchmarks, whichever runs first.
// Both call this before their timed loop, so filling it isn't measured.
orvo::bench::LabBenchDb& lab() {
    static orvo::bench::LabBenchDb shared("kb-search", fill);
    return shared;
}

// Adds up the hit counts of both sides; main turns a total of zero into a failing exit code.
std::size_t checksum_ = 0;

void BM_ours(benchmark::State& state) {
    auto args = tools::view::read_kb_search_args(nlohmann::json{{"query", query}});
    auto& db = lab();
    for (auto _ : state) {
        auto found = tools::view::search_lab_memory(db.store, *args);
        if (!found) std::abort();
        checksum_ += (*found)["count"].get<std::size_t>();
    }
}

// The same four statements, words bound as escaped LIKE patterns, rows mapped to hits and merged.
void BM_raw(benchmark::State& state) {
    // A second connection to the same file. Without the create flag a missing file is an error,
    // and NOMUTEX requires that only one thread at a time uses the connection.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((lab().dir / "lab.db").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        std::abort();
    struct Source {
        char const* kind;
        std::string sql;
        // Must equal the number of names passed to where(), because the bind loop relies on it: 4
        // columns and 2 words make 8 placeholders. Any left unbound would be NULL, and LIKE NULL
        // matches nothing.
        int columns;
        char const* snippet;
    };
    // Builds one OR group per word and joins the groups with AND, so both words must occur but may
    // be in different columns.
    auto where = [](std::vector<char const*> const& columns) {
        std::string out = " WHERE ";
        for (int w = 0; w < 2; ++w) {
            out += w ? " AND (" : "(";
            for (std::size_t c = 0; c < columns.size(); ++c)
                out += fmt::format("{}{} LIKE ? ESCAPE '\\'", c ? " OR " : "", columns[c]);
            out += ")";
        }
        return out;
    };
    // Each SELECT returns rid, id, title, status, snippet text and creation time in that order, so
    // one row reader with fixed indexes serves all four.
    std::vector<Source> sources = {
        {"hypothesis",
         "SELECT h.rowid AS rid, h.id, h.title, h.status, h.rationale, h.created_at FROM hypotheses h" +
             where({"h.id", "h.title", "h.signal_name", "h.rationale"}) + " ORDER BY h.rowid DESC LIMIT 20",
         4, "rationale"},
        {"kb",
         "SELECT rowid AS rid, id, title, kind AS status, body, created_at FROM kb_entries" +
             where({"id", "title", "body"}) + " ORDER BY rowid DESC LIMIT 20",
         3, "body"},
        {"decision",
         "SELECT rowid AS rid, id, title, decision AS status, rationale, created_at FROM decisions" +
             where({"id", "title", "decision", "rationale"}) + " ORDER BY rowid DESC LIMIT 20",
         4, "rationale"},
        {"experiment",
         "SELECT rowid AS rid, id, kind || COALESCE(' — ' || purpose, '') AS title, status,\n"
         "       COALESCE(summary, '') AS summary, created_at\n       FROM experiments" +
             where({"id", "kind", "purpose", "summary"}) + " ORDER BY rowid DESC LIMIT 20",
         4, "summary"},
    };
    // Preparing happens once, outside the timed loop, so the raw side's figure leaves out parsing
    // and planning the SQL.
    std::vector<sqlite3_stmt*> statements;
    for (auto const& source : sources) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, source.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        statements.push_back(stmt);
    }
    // The text is fetched before its length because that call may convert the value. It is copied
    // since SQLite's pointer doesn't outlive the next step, and NULL becomes an empty string.
    auto text = [](sqlite3_stmt* s, int i) {
        auto p = reinterpret_cast<char const*>(sqlite3_column_text(s, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
    };
    for (auto _ : state) {
        std::vector<tools::view::KbSearchHit> hits;
        for (std::size_t k = 0; k < sources.size(); ++k) {
            auto* s = statements[k];
            // SQLite numbers parameters from 1, hence the increment before use. Words are the
            // outer loop and columns the inner, as where() lays them out. The patterns are
            // literals, so SQLITE_STATIC can skip the copy.
            int index = 0;
            for (auto word : {"%momentum%", "%gap%"})
                for (int c = 0; c < sources[k].columns; ++c) sqlite3_bind_text(s, ++index, word, -1, SQLITE_STATIC);
            while (sqlite3_step(s) == SQLITE_ROW) {
                tools::view::KbSearchHit hit;
                hit.rid = sqlite3_column_int64(s, 0);
                hit.kind = sources[k].kind;
                hit.id = text(s, 1);
                hit.title = text(s, 2);
                // A NULL status stays unset and becomes a JSON null below, distinct from an empty
                // string.
                if (sqlite3_column_type(s, 3) != SQLITE_NULL) hit.status = text(s, 3);
                hit.snippet = tools::view::snippet_of(text(s, 4));
                hit.created_at = text(s, 5);
                hits.push_back(std::move(hit));
            }
            // A statement that has been stepped refuses new bindings until it is reset, so the
            // next iteration depends on this.
            sqlite3_reset(s);
        }
        // With the planted rows, 80 hits arrive here, 20 from each statement.
        tools::view::merge_hits(hits, 20);
        nlohmann::json list = nlohmann::json::array();
        for (auto& hit : hits)
            list.push_back({{"kind", hit.kind}, {"id", hit.id}, {"title", hit.title},
                            {"status", hit.status ? nlohmann::json(*hit.status) : nlohmann::json(nullptr)},
                            {"snippet", hit.snippet}, {"createdAt", hit.created_at}});
        nlohmann::json answer{{"count", hits.size()}, {"hits", std::move(list)}};
        checksum_ += answer["count"].get<std::size_t>();
    }
    // Statements go first, as sqlite3_close refuses to close a connection that still has some.
    for (auto* s : statements) sqlite3_finalize(s);
    sqlite3_close(db);
}

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The mean time per search of each side.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("kb_search", "ms", 3) {}

private:
    // Aggregate rows such as a mean or deviation over repetitions are skipped, or they would
    // overwrite the measured time.
    void collect(Run const& run) override {
        if (run.run_type != Run::RT_Iteration) return;
        (is_ours(run) ? ours_ : baseline_) = run.GetAdjustedRealTime();
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
    // Exits with 1 if no search counted a hit, so a run that found nothing doesn't pass as a
    // result.
    return checksum_ == 0 ? 1 : 0;
}
