// One request to a research worker over its JSON lines: the request line, its progress lines and its reply,
// and the mapping of the worker's error codes to the program's.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo::lab::worker {

class WorkerProcess;

// Receives each progress value of a request, in line order; it must not block.
using ProgressSink = std::function<void(nlohmann::json const&)>;

// A success, a worker error (the worker answered properly and may serve again) or a transport error (it must
// be killed).
struct ExchangeOutcome {
    Result<nlohmann::json> value;
    bool transport = false;
};

// The worker's own code as the program's: the ten codes it shares, anything else `worker_error`.
std::string_view map_error_code(std::string_view code);

boost::asio::awaitable<ExchangeOutcome> exchange(WorkerProcess& worker, std::string const& method,
                                                 nlohmann::json const& params, ProgressSink const& sink,
                                                 std::chrono::steady_clock::time_point deadline);

}  // namespace orvo::lab::worker
