// `call`, the one way the rest of the program asks the research worker for something: a lease of the right
// pool, one request, and the worker kept or killed by how the request ended. Also the progress sinks of the
// data sync and the backtest job, which record throttled progress events.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/home/run_context.h"
#include "lab/store/refs.h"
#include "lab/research/worker/codes.h"
#include "lab/research/worker/methods.h"
#include "lab/research/worker/pool.h"
#include "lab/research/worker/protocol.h"

namespace orvo {
class App;
}

namespace orvo::lab::worker {

boost::asio::awaitable<Result<nlohmann::json>> call(App& app, PoolKind pool, std::string method, nlohmann::json params,
                                                    std::chrono::milliseconds limit);
// The same with the progress lines handed to `sink` (the data sync, the backtest job).
boost::asio::awaitable<Result<nlohmann::json>> call_with_progress(App& app, PoolKind pool, std::string method,
                                                                  nlohmann::json params, std::chrono::milliseconds limit,
                                                                  ProgressSink sink);
// The answer with the secret values of the worker that gave it (none when no worker was reached), so that
// texts taken from the answer can be redacted before they are stored or shown.
struct KeyedReply {
    Result<nlohmann::json> value;
    std::shared_ptr<std::vector<std::string> const> keys;
};
boost::asio::awaitable<KeyedReply> call_keyed(App& app, PoolKind pool, std::string method, nlohmann::json params,
                                              std::chrono::milliseconds limit, ProgressSink sink);

// The same for a method of the worker's table, on its pool and within its limit.
inline boost::asio::awaitable<Result<nlohmann::json>> call(App& app, Method const& method, nlohmann::json params) {
    return call(app, method.pool, std::string(method.name), std::move(params), method.limit);
}
inline boost::asio::awaitable<Result<nlohmann::json>> call_with_progress(App& app, Method const& method,
                                                                         nlohmann::json params, ProgressSink sink) {
    return call_with_progress(app, method.pool, std::string(method.name), std::move(params), method.limit,
                              std::move(sink));
}
inline boost::asio::awaitable<KeyedReply> call_keyed(App& app, Method const& method, nlohmann::json params,
                                                     ProgressSink sink) {
    return call_keyed(app, method.pool, std::string(method.name), std::move(params), method.limit, std::move(sink));
}

// Records `data_sync_progress` at most once per 15 seconds.
class SyncProgressRecorder {
public:
    SyncProgressRecorder(App& app, std::string sync_id, std::string source, std::shared_ptr<core::Clock> clock);
    void operator()(nlohmann::json const& value);

private:
    App& app_;
    std::string sync_id_;
    std::string source_;
    std::shared_ptr<core::Clock> clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// Records the run event `backtest_progress` at most once per 20 seconds.
class BacktestProgressForwarder {
public:
    BacktestProgressForwarder(LabToolCall call, std::string label, Refs refs, std::shared_ptr<core::Clock> clock);
    void operator()(nlohmann::json const& value);

private:
    LabToolCall call_;
    std::string label_;
    Refs refs_;
    std::shared_ptr<core::Clock> clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// The data-sync title label of a source ("Massive", "CFTC COT", "FRED", "SEC EDGAR").
std::string source_label(std::string_view source);

}  // namespace orvo::lab::worker
