// Backtest requests: the queued backtest task, the request record in `meta` and, for a final-holdout
// request, the freezing of the version, written in one step; and the open requests of a version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/backtests.h"
#include "lab/store/store.h"
#include "lab/store/strategies.h"
#include "lab/store/tasks.h"

namespace orvo::lab::store {

inline constexpr std::string_view backtest_request_key_prefix = "mcp.backtest_request.";

struct BacktestRequest {
    std::string task_id;
    std::string strategy_id;
    std::string strategy_version_id;
    BacktestMode mode = BacktestMode::Research;
    std::string objective;
    std::string requested_by;
    std::string requested_in;
    std::string created_at;
    friend bool operator==(BacktestRequest const&, BacktestRequest const&) = default;
};

struct NewBacktestRequest {
    BacktestMode mode = BacktestMode::Research;
    StrategyVersion version;
    std::string version_id;
    Strategy strategy;
    std::string objective;
    std::string requested_by;
    LabTask requesting_task;
    std::optional<std::string> session_id;
    std::string backtest_agent_id;
};

enum class FrozeVersion { No, Yes };

struct SavedBacktestRequest {
    LabTask task;
    BacktestRequest request;
    FrozeVersion froze = FrozeVersion::No;
};

// The request as compact JSON, keys taskId … createdAt in that order.
StoreResult<std::string> backtest_request_json(BacktestRequest const& request);
// All eight keys required; the error is the reader's message.
Result<BacktestRequest> parse_backtest_request(std::string_view text);

Result<SavedBacktestRequest, std::string> save_backtest_request(LabStore& store, NewBacktestRequest const& request);
// The stored requests of the version whose task is still queued, running or waiting.
Result<std::vector<BacktestRequest>, std::string> list_backtest_requests(LabStore& store, std::string_view version_id);

}  // namespace orvo::lab::store
