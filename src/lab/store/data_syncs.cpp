#include "lab/store/data_syncs.h"

#include <fmt/core.h>

namespace orvo::lab::store {

StoreResult<DataSync> map_data_sync_row(Statement const& row) {
    DataSync s;
    s.id = TRY(row.text("id"));
    s.source = TRY(row.text("source"));
    s.status = TRY(enum_column<DataSyncStatus>(row, "status", data_sync_status_names));
    s.started_at = TRY(row.text("started_at"));
    s.finished_at = TRY(row.optional_text("finished_at"));
    s.requests = TRY(row.integer("requests"));
    s.rows = TRY(row.integer("rows"));
    s.datasets = TRY(json_column<std::vector<std::string>>(row, "datasets"));
    s.warnings = TRY(json_column<std::vector<std::string>>(row, "warnings"));
    s.error = TRY(row.optional_text("error"));
    s.triggered_by = TRY(row.text("triggered_by"));
    return s;
}

nlohmann::json serialize_data_sync(DataSync const& s) {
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

}  // namespace orvo::lab::store
