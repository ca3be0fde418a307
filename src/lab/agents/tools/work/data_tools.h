// The data tools: the status of the lab's data connectors and datasets, a sync of one source watched until it
// ends (or for at most twelve minutes), and the market-data reads through the research worker, which never
// reach into the mission's frozen holdout unless an auditor checks a final-holdout backtest.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "lab/home/events.h"
#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/tool_args.h"
#include "lab/store/data_syncs.h"

namespace orvo::lab::tools {

inline constexpr char const* sync_running = "sync_running";
inline constexpr char const* data_unavailable = "data_unavailable";

struct DataSyncRequest {
    std::string source;
    std::optional<std::vector<std::string>> symbols;
    std::optional<std::vector<std::string>> series;
    std::optional<bool> full;  // handed to the worker unchanged when given
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    std::string triggered_by;
};

// What runs the lab's data connectors, registered as managed state by the data subsystem. The start stores a
// running `data_syncs` row and lets the sync go on in a task of its own; a source already syncing is refused
// with `sync_running`.
struct DataConnectors {
    std::function<Result<store::DataSync>(DataSyncRequest)> start_sync;
    std::function<boost::asio::awaitable<Result<events::LabDataStatus>>()> status;
};

// Through the registered connectors; `data_unavailable` while none are registered.
Result<store::DataSync> start_sync_through_connectors(App& app, DataSyncRequest request);
boost::asio::awaitable<Result<events::LabDataStatus>> data_status_through_connectors(App& app);

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

inline constexpr std::chrono::milliseconds sync_poll = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds sync_deadline = std::chrono::seconds(720);

// The arguments of the data tools.
inline constexpr std::string_view sync_sources[] = {"massive", "cftc", "fred", "sec"};
inline constexpr args::List sync_symbols{"symbols", 64, 16};
inline constexpr args::List sync_series{"series", 64, 40};
inline constexpr std::string_view bar_adjustments[] = {"split", "raw"};
inline constexpr args::Whole bar_rows{"maxRows", 1, 500, 120};
inline constexpr args::Whole cot_rows{"maxRows", 1, 300, 60};
inline constexpr args::Whole fred_rows{"maxRows", 1, 500, 120};
inline constexpr args::List sec_metrics{"metrics", 30, 60};

boost::asio::awaitable<ToolAnswer> data_status(LabToolCall const& call);
boost::asio::awaitable<ToolAnswer> data_sync(LabToolCall const& call);
// lab_data_bars, lab_data_cot, lab_data_fred and lab_data_sec, by the call's tool name.
boost::asio::awaitable<ToolAnswer> data_query(LabToolCall const& call);

}  // namespace orvo::lab::tools::work
