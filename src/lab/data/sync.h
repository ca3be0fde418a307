// Data syncs: the start (checks, the running `data_syncs` row, its event and announcement) and the detached
// task that asks the research worker for "data.sync", records the outcome, refreshes the data status, freezes
// the final holdout of missions after a Massive sync and wakes the orchestrator.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/data/connectors.h"
#include "lab/agents/agents.h"
#include "lab/store/data_syncs.h"
#include "lab/store/missions.h"

namespace orvo::lab::data {

inline constexpr std::size_t max_sync_entries = 64;

// The params object the start builds: `source`, then the accepted `symbols` and `series`, and `full` when
// given; refusals name the first bad entry.
Result<nlohmann::json> sync_params(tools::DataSyncRequest const& request);

// Checks the request, stores the running row and starts the sync task; answers the stored row. On the store lane.
Result<store::DataSync> start_data_sync(App& app, tools::DataSyncRequest request);

nlohmann::ordered_json write_data_sync(store::DataSync const& sync);

struct SyncOutcome {
    store::DataSyncStatus status = store::DataSyncStatus::Done;
    std::vector<std::string> datasets;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
    std::int64_t requests = 0;
    std::int64_t rows = 0;
};
// The texts of a reply list: strings, an object's message, key, detail or error, other values as JSON text.
std::vector<std::string> reply_texts(nlohmann::json const& answer, char const* entry);
// `keys` are the worker's secret values, removed from every text kept.
SyncOutcome outcome_from_answer(nlohmann::json const& answer, std::vector<std::string> const& keys);
SyncOutcome outcome_from_failure(AppError const& error, std::vector<std::string> const& keys);
// Writes the end of a sync (done or failed only) and reads the row back; the caller runs on the store lane.
store::StoreResult<store::DataSync> finish_data_sync(store::LabStore& store, std::string_view id, SyncOutcome const& outcome);

// The index of the first holdout weekday of `n` for the fraction `f`: the smaller of n - 1 and
// ceil((1 - f) * n), with f taken to nine decimal places and the rest in integers.
std::int64_t holdout_index(double fraction, std::int64_t n);
// The holdout start of a mission over the datasets of a data status; none when the data do not allow one yet.
struct HoldoutChoice {
    std::string start;
    std::string common_first;
    std::string common_last;
    double fraction = 0.25;
};
std::optional<HoldoutChoice> choose_holdout(store::MissionDetail const& mission, std::vector<DatasetStatus> const& datasets);
// Sets the holdout of every mission that has none and whose data now allow one. On the store lane.
void freeze_holdouts(App& app, std::vector<DatasetStatus> const& datasets);

// The detached task of one sync; runs to its end.
boost::asio::awaitable<void> run_data_sync(App& app, std::string sync_id, std::string source, nlohmann::json params);

// The signal of a finished sync to the orchestrator.
void wake_orchestrator(App& app);

}  // namespace orvo::lab::data
