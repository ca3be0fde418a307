// `lab_trade_chart`: the chart of one trade of a backtest, computed by the research worker from the backtest's
// folder and checked against the chart contract before the UI gets it, written afresh from its typed form.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/research/research.h"

namespace orvo {
class App;
}

namespace orvo::lab::commands {

inline constexpr char const* bad_result = "bad_result";
// The bars the chart asks for on each side of the trade; the UI cannot change it.
inline constexpr int chart_pad_bars = 40;

// Managed value: how long the worker may take for a chart (60 s when none is registered); tests shorten it.
struct TradeChartLimit {
    std::chrono::milliseconds limit = worker::methods::backtest_trade_chart.limit;
};

// The trade id trimmed of White_Space, or `invalid_input` when it is empty, longer than 128 bytes or holds a
// control character.
Result<std::string> check_trade_id(std::string_view trade_id);
// The parameters of "backtest.trade_chart", in this key order: artifactDir, padBars, tradeId.
nlohmann::json trade_chart_params(std::string const& artifact_dir, std::string const& trade_id);
// The worker's result read by the chart contract and written again; `bad_result` naming the first mismatch.
Result<std::string> checked_trade_chart(nlohmann::json const& reply);

boost::asio::awaitable<Result<std::string>> trade_chart(App& app, std::string backtest_id, std::string trade_id);

}  // namespace orvo::lab::commands
