// The lab's check, import and results commands: the Massive MCP check stored as the lab's verification, the
// research runtime's status after a fresh check, the ZUV v3 indicator's state and import, a backtest's
// results file and the chart of one of its trades.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "lab/home/lookups.h"

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab::commands {

inline constexpr char const* mcp_off_detail = "Massive MCP is turned off in the lab settings.";

// Runs the check unless the lab's agents go without Massive ("not_configured", nothing stored), stores the
// result, records its event and re-sends the data status.
boost::asio::awaitable<Result<lookups::McpVerifyResult>> verify_and_store_massive_mcp(App& app);

// The answer of `lab_backtest_results`: the backtest's results.json read and written back as JSON text.
Result<std::string> backtest_results_answer(App& app, std::string_view id);

// `lab_backtest_results`, `lab_trade_chart`, `lab_massive_mcp_verify`, `lab_runtime_status`,
// `lab_indicator_status` and `lab_indicator_import`.
void register_checks(core::Dispatcher& dispatcher);

}  // namespace orvo::lab::commands
