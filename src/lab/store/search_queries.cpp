/*
 * Builds one SELECT for the chosen record source and maps its matches to rows of a single shape.
 * The source decides which columns the words are matched against and which extra condition
 * applies. A shared runner then joins the SQL pieces, binds the filter's values and reads the rows
 * by column name, which works because the base SELECTs name their columns alike except for the
 * body column, whose name is passed in.
 */
#include "lab/store/search_queries.h"

#include <fmt/format.h>

#include "lab/store/query.h"

namespace orvo::lab::store {

namespace {

constexpr char const* hypotheses_sql =
    "SELECT h.rowid AS rid, h.id, h.title, h.status, h.rationale, h.created_at FROM hypotheses h";
constexpr char const* kb_sql = "SELECT rowid AS rid, id, title, kind AS status, body, created_at FROM kb_entries";
constexpr char const* decisions_sql =
    "SELECT rowid AS rid, id, title, decision AS status, rationale, created_at FROM decisions";
// In SQL, joining text with NULL gives NULL, so a missing purpose takes its dash away with it:
// kind "scan" and purpose "drift" read "scan — drift", while "scan" alone stays "scan".
constexpr char const* experiments_sql =
    "SELECT rowid AS rid, id, kind || COALESCE(' — ' || purpose, '') AS title, status,\n"
    "       COALESCE(summary, '') AS summary, created_at\n"
    "       FROM experiments";

StoreResult<std::vector<SearchRow>> run_source(LabStore& store, std::string_view base, std::string_view order,
                                               std::string_view body_column, QueryFilter const& filter,
                                               std::int64_t limit) {
    // The order text must end in LIMIT because the number is appended right behind it. A limit of
    // 0, the query's default, yields no rows.
    auto sql = fmt::format("{}{}{}{}", base, filter.where_clause(), order, limit);
    auto stmt = TRY(store.db().prepare(sql));
    TRY(filter.bind(stmt));
    std::vector<SearchRow> rows;
    while (TRY(stmt.step())) {
        SearchRow row;
        row.rid = TRY(stmt.integer("rid"));
        row.id = TRY(stmt.text("id"));
        row.title = TRY(stmt.text("title"));
        row.status = TRY(stmt.optional_text("status"));
        row.body = TRY(stmt.optional_text(body_column)).value_or("");
        row.created_at = TRY(stmt.text("created_at"));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

StoreResult<std::vector<SearchRow>> search_records(LabStore& store, SearchSource source, SearchQuery const& query) {
    QueryFilter filter;
    switch (source) {
        case SearchSource::Hypotheses:
            // The signal name is matched but not selected, so a hit may show the searched word
            // nowhere in its row.
            text_search_filter(filter, {"h.id", "h.title", "h.signal_name", "h.rationale"}, query.words);
            if (query.status) filter.add("h.status = ?", {*query.status});
            return run_source(store, hypotheses_sql, " ORDER BY h.rowid DESC LIMIT ", "rationale", filter, query.limit);
        case SearchSource::Kb:
            text_search_filter(filter, {"id", "title", "body"}, query.words);
            // An empty kind list adds no condition. The query's status is not consulted here, nor
            // for decisions.
            if (!query.kb_kinds.empty()) kind_in_filter(filter, query.kb_kinds);
            return run_source(store, kb_sql, " ORDER BY rowid DESC LIMIT ", "body", filter, query.limit);
        case SearchSource::Decisions:
            text_search_filter(filter, {"id", "title", "decision", "rationale"}, query.words);
            return run_source(store, decisions_sql, " ORDER BY rowid DESC LIMIT ", "rationale", filter, query.limit);
        case SearchSource::Experiments:
            text_search_filter(filter, {"id", "kind", "purpose", "summary"}, query.words);
            if (query.status) filter.add("status = ?", {*query.status});
            return run_source(store, experiments_sql, " ORDER BY rowid DESC LIMIT ", "summary", filter, query.limit);
    }
    // Reached only for a value outside the enumerators; it gives an empty result, not an error.
    return std::vector<SearchRow>{};
}

}  // namespace orvo::lab::store
