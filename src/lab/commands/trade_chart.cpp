/*
 * Validates a request for one trade's chart, asks the research worker for it and passes the answer
 * on only if it fits the chart contract. The coroutine runs its steps from cheap to costly: both
 * ids, the lab state, the backtest's record, its results file, then the worker call. The first
 * step that fails ends the request with its error, so the worker is not asked about a backtest
 * that has no results file.
 */
#include "lab/commands/trade_chart.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/unicode.h"
#include "core/app.h"
#include "lab/agents/agents.h"
#include "lab/home/paths.h"
#include "lab/research/research.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/store/backtests.h"
#include "lab/store/error.h"

namespace orvo::lab::commands {

namespace {

constexpr std::size_t max_trade_id_bytes = 128;

// Covers both control ranges of Unicode, so a tab or newline inside an id is refused too.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::chrono::milliseconds chart_limit(App& app) {
    if (auto registered = app.state().try_get<TradeChartLimit>()) return registered->limit;
    return TradeChartLimit{}.limit;
}

}  // namespace

Result<std::string> check_trade_id(std::string_view trade_id) {
    auto trimmed = unicode::trim_view(trade_id);
    // The limit counts bytes after trimming: 64 two-byte characters just fit, 65 do not. UTF-8 is
    // checked first because the loop below decodes the text code point by code point.
    bool ok = !trimmed.empty() && trimmed.size() <= max_trade_id_bytes && unicode::is_valid_utf8(trimmed);
    for (std::size_t i = 0; ok && i < trimmed.size();)
        ok = !is_control(unicode::next(trimmed, i));
    if (!ok) return AppError::coded(orvo::codes::invalid_input, "That trade id is not valid.");
    return std::string(trimmed);
}

nlohmann::json trade_chart_params(std::string const& artifact_dir, std::string const& trade_id) {
    // The library's objects keep their keys in byte order, which is the order asked for.
    return nlohmann::json{{"artifactDir", artifact_dir}, {"padBars", chart_pad_bars}, {"tradeId", trade_id}};
}

Result<std::string> checked_trade_chart(nlohmann::json const& reply) {
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw here.
    auto chart = results::read_trade_chart(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!chart)
        return AppError::coded(bad_result,
                               fmt::format("The research runtime returned a trade chart that doesn't match the contract: {}",
                                           chart.error().text()));
    std::string out;
    results::write_trade_chart(*chart, out);
    return out;
}

boost::asio::awaitable<Result<std::string>> trade_chart(App& app, std::string backtest_id, std::string trade_id) {
    // The id becomes a folder name further down, so it is checked before the path is built.
    if (auto checked = check_record_id(backtest_id, "BT", "backtest"); !checked) co_return checked.error();
    auto trimmed = check_trade_id(trade_id);
    if (!trimmed) co_return trimmed.error();

    auto lab = lab_state(app);
    if (!lab) co_return lab.error();
    auto find = [&backtest_id](store::LabStore& store) { return store::get_backtest(store, backtest_id); };
    auto finding = with_store(*lab, find);
    if (auto found = co_await std::move(finding); !found) co_return store::into_app_error(found.error());

    auto paths = paths::current(app);
    if (!paths) co_return paths.error();
    auto folder = paths->artifacts / backtest_id;
    // The error code keeps the check from throwing; a folder that cannot be examined counts as one
    // without results.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / "results.json", ec))
        co_return AppError::coded(tools::work::codes::no_results, fmt::format("Backtest {} has no results yet.", backtest_id));
    // The path travels as a JSON string, which must be UTF-8, while a file name may hold other
    // bytes.
    auto folder_text = folder.string();
    if (!unicode::is_valid_utf8(folder_text))
        co_return AppError::io_text("The backtest folder's path is not UTF-8 text.");

    auto asking = worker::call(app, worker::methods::backtest_trade_chart.pool,
                               std::string(worker::methods::backtest_trade_chart.name),
                               trade_chart_params(folder_text, *trimmed), chart_limit(app));
    auto reply = co_await std::move(asking);
    if (!reply) co_return reply.error();
    co_return checked_trade_chart(*reply);
}

}  // namespace orvo::lab::commands
