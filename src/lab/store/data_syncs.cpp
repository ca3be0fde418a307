/*
 * Keeps the history of market-data syncs in `data_syncs`: a row is inserted as running, and a
 * later update by id closes it with its status, counts and lists. The reads step a prepared
 * statement and pass the row it stands on to one mapper. Newest means the highest rowid; the start
 * time is not compared. A lookup that finds no row answers with an empty optional, except
 * get_data_sync, which makes it a not-found error.
 */
#include "lab/store/data_syncs.h"

#include <fmt/core.h>

namespace orvo::lab::store {

// The statement must stand on a row, so step() has to have returned true first. Columns are found
// by name; `params`, `session_id` and `task_id` are not carried into the record.
StoreResult<DataSync> map_data_sync_row(Statement const& row) {
    DataSync s;
    s.id = TRY(row.text("id"));
    s.source = TRY(row.text("source"));
    s.status = TRY(enum_column<DataSyncStatus>(row, "status", data_sync_status_names));
    s.started_at = TRY(row.text("started_at"));
    s.finished_at = TRY(row.optional_text("finished_at"));
    // integer() refuses NULL and insert_data_sync does not write `requests` or `rows`, so a
    // running row maps only if the table fills them itself.
    s.requests = TRY(row.integer("requests"));
    s.rows = TRY(row.integer("rows"));
    s.datasets = TRY(json_column<std::vector<std::string>>(row, "datasets"));
    s.warnings = TRY(json_column<std::vector<std::string>>(row, "warnings"));
    s.error = TRY(row.optional_text("error"));
    s.triggered_by = TRY(row.text("triggered_by"));
    return s;
}

nlohmann::json serialize_data_sync(DataSync const& s) {
    // An absent value becomes JSON null, so its key is still written.
    auto optional = [](std::optional<std::string> const& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    return {{"id", s.id},
            {"source", s.source},
            {"status", data_sync_status_names[static_cast<int>(s.status)]},
            {"startedAt", s.started_at},
            {"finishedAt", optional(s.finished_at)},
            {"requests", s.requests},
            {"rows", s.rows},
            {"datasets", s.datasets},
            {"warnings", s.warnings},
            {"error", optional(s.error)},
            {"triggeredBy", s.triggered_by}};
}

// Looks at "done" rows alone: with a done sync followed by a failed one, the done one is returned.
StoreResult<std::optional<DataSync>> latest_data_sync(LabStore& store, std::string_view source) {
    auto stmt = TRY(store.db().prepare(
        "SELECT * FROM data_syncs WHERE source = ?1 AND status = ?2 ORDER BY rowid DESC LIMIT 1"));
    TRY(stmt.bind_all(source, "done"));
    if (!TRY(stmt.step())) return std::optional<DataSync>{};
    return std::optional<DataSync>(TRY(map_data_sync_row(stmt)));
}

StoreResult<DataSync> get_data_sync(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare("SELECT * FROM data_syncs WHERE id = ?1"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Data sync {}", id));
    return map_data_sync_row(stmt);
}

StoreResult<std::optional<DataSync>> find_data_sync(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare("SELECT * FROM data_syncs WHERE id = ?1"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<DataSync>();
    return std::optional<DataSync>(TRY(map_data_sync_row(stmt)));
}

StoreResult<std::optional<DataSync>> running_data_sync(LabStore& store, std::string_view source) {
    auto stmt = TRY(store.db().prepare(
        "SELECT * FROM data_syncs WHERE source = ?1 AND status = 'running' ORDER BY rowid DESC LIMIT 1"));
    TRY(stmt.bind(1, source));
    if (!TRY(stmt.step())) return std::optional<DataSync>();
    return std::optional<DataSync>(TRY(map_data_sync_row(stmt)));
}

StoreResult<std::vector<DataSync>> list_data_syncs(LabStore& store, std::int64_t limit) {
    auto stmt = TRY(store.db().prepare("SELECT * FROM data_syncs ORDER BY rowid DESC LIMIT ?1"));
    // SQLite reads a negative LIMIT as no limit, and 0 gives an empty list.
    TRY(stmt.bind(1, limit));
    std::vector<DataSync> out;
    while (TRY(stmt.step())) out.push_back(TRY(map_data_sync_row(stmt)));
    return out;
}

StoreResult<void> insert_data_sync(LabStore& store, NewDataSync const& sync) {
    auto stmt = TRY(store.db().prepare(
        "INSERT INTO data_syncs (id, source, status, started_at, triggered_by, params, session_id, task_id)\n"
        "                 VALUES (?1, ?2, 'running', ?3, ?4, ?5, ?6, ?7)"));
    TRY(stmt.bind_all(sync.id, sync.source, sync.started_at, sync.triggered_by, sync.params, sync.session_id,
                      sync.task_id));
    // The row count is dropped; a constraint the new row breaks comes back as the error.
    TRY(stmt.execute());
    return {};
}

// An unknown id is no error: the update matches nothing and the answer is 0.
StoreResult<std::int64_t> end_data_sync(LabStore& store, std::string_view id, DataSyncEnd const& end) {
    auto stmt = TRY(store.db().prepare("UPDATE data_syncs SET status = ?2, finished_at = ?3, requests = ?4, rows = ?5,\n"
                                       "                 datasets = ?6, warnings = ?7, error = ?8\n"
                                       "             WHERE id = ?1"));
    // The order follows ?1 to ?8. The lists are stored as JSON text for the mapper to parse, an
    // empty one as [], and an absent error writes NULL over the column.
    TRY(stmt.bind_all(id, data_sync_status_names[static_cast<int>(end.status)], store.now_text(), end.requests,
                      end.rows, nlohmann::json(end.datasets).dump(), nlohmann::json(end.warnings).dump(), end.error));
    return stmt.execute();
}

}  // namespace orvo::lab::store
