// The data status the lab's data view shows: the research worker's live connector checks and datasets merged
// with the local connector table, or the offline status with the reason when the worker cannot be asked.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/data/connectors.h"
#include "lab/store/data_syncs.h"

namespace orvo::lab::data {


struct WorkerDataStatus {
    std::vector<DatasetStatus> datasets;
    std::vector<ConnectorStatus> connectors;
};
// The result of "data.status": an object with the two lists, or an array of them by position.
Result<WorkerDataStatus> read_worker_data_status(nlohmann::json const& result);

// The worker's connectors with the lab's knowledge filled in, the local Massive MCP row after massive_rest,
// then the local rows the worker did not report.
std::vector<ConnectorStatus> merge_connectors(std::vector<ConnectorStatus> worker, ConnectorInputs const& inputs);

// Never fails: every failure becomes the record's message.
boost::asio::awaitable<LabDataStatus> data_status(App& app);
// The status as a command's answer.
Result<nlohmann::ordered_json> data_status_reply(LabDataStatus const& status);

}  // namespace orvo::lab::data
