// Reading the market-data sync history in `data_syncs`: the record, its JSON form, a sync by id and the
// newest successful sync of a source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/store.h"

namespace orvo::lab::store {

enum class DataSyncStatus { Running, Done, Failed };
inline constexpr std::string_view data_sync_status_names[] = {"running", "done", "failed"};

struct DataSync {
    std::string id;
    std::string source;
    DataSyncStatus status = DataSyncStatus::Running;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::int64_t requests = 0;
    std::int64_t rows = 0;
    std::vector<std::string> datasets;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
    std::string triggered_by;
};

StoreResult<DataSync> map_data_sync_row(Statement const& row);
// Keys in ascending order when written.
nlohmann::json serialize_data_sync(DataSync const& sync);
StoreResult<std::optional<DataSync>> latest_data_sync(LabStore& store, std::string_view source);
StoreResult<DataSync> get_data_sync(LabStore& store, std::string_view id);
StoreResult<std::optional<DataSync>> find_data_sync(LabStore& store, std::string_view id);
// The newest sync of a source still running.
StoreResult<std::optional<DataSync>> running_data_sync(LabStore& store, std::string_view source);
// The newest syncs first, at most `limit`.
StoreResult<std::vector<DataSync>> list_data_syncs(LabStore& store, std::int64_t limit);

// A sync as it starts: "running" from `started_at`, its parameters as JSON text.
struct NewDataSync {
    std::string id;
    std::string source;
    std::string started_at;
    std::string triggered_by;
    std::string params;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
};
StoreResult<void> insert_data_sync(LabStore& store, NewDataSync const& sync);

// How a sync ended, stamped with the store clock; the number of rows changed.
struct DataSyncEnd {
    DataSyncStatus status = DataSyncStatus::Done;
    std::int64_t requests = 0;
    std::int64_t rows = 0;
    std::vector<std::string> datasets;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};
StoreResult<std::int64_t> end_data_sync(LabStore& store, std::string_view id, DataSyncEnd const& end);

}  // namespace orvo::lab::store
