/*
 * Answers the commands that check, import or read something outside the plain record lists. Those
 * that wait on a process or a chart are coroutines, while the results file and the indicator
 * commands run straight through on the lab's lane. The Massive MCP check has the longest path: it
 * asks, stores the answer under one meta key, records an event, announces the change and then
 * sends the data status. Once the answer is stored, no later step can turn the command into a
 * failure.
 */
#include "lab/commands/checks.h"

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "lab/commands/indicator_import.h"
#include "lab/commands/trade_chart.h"
#include "lab/agents/agents.h"
#include "lab/home/lane_commands.h"
#include "lab/home/events.h"
#include "lab/research/research.h"
#include "lab/home/settings.h"
#include "lab/home/state.h"
#include "lab/store/error.h"
#include "lab/store/store.h"

namespace orvo::lab::commands {

namespace asio = boost::asio;

namespace {

constexpr char const* checks_log_target = "mivor_lib::lab::commands";

// A status not named here counts as an error, so a new one shows up as a failed check until it is
// given a level.
events::EventLevel verify_level(std::string_view status) {
    if (status == "connected") return events::EventLevel::Success;
    if (status == "needs-auth" || status == "pending") return events::EventLevel::Warning;
    return events::EventLevel::Error;
}

}  // namespace

// An unavailable lab is reported before the setting is read, so "not_configured" is only answered
// when there is a lab.
asio::awaitable<Result<lookups::McpVerifyResult>> verify_and_store_massive_mcp(App& app) {
    if (auto lab = lab_state(app); !lab) co_return std::move(lab).release_error();
    if (!settings::current(app).massiveMcpForAgents) co_return lookups::McpVerifyResult::make("not_configured", mcp_off_detail, {});

    auto checking = runner::verify_massive_mcp(app);
    auto checked = co_await std::move(checking);
    if (!checked) co_return std::move(checked).release_error();
    auto result = std::move(checked).release_value();

    // The first lookup was only a test and kept nothing, so the state is looked up again after the
    // wait and a lab that has become unavailable ends the command here.
    auto lab = lab_state(app);
    if (!lab) co_return std::move(lab).release_error();
    // The closure owns the serialised text, so it doesn't depend on `result`, which is still
    // needed for the event and the answer.
    auto keep = [text = result.to_value().dump()](store::LabStore& store) {
        return store::meta_put(store, lookups::mcp_verify_key, text);
    };
    auto keeping = with_store(*lab, keep);
    if (auto stored = co_await std::move(keeping); !stored) co_return store::into_app_error(stored.error());

    auto event = events::NewEvent::of("mcp_verified", fmt::format("Massive MCP check: {}", result.status));
    event.level = verify_level(result.status);
    event = events::with_detail(std::move(event),
                                {{"detail", result.detail}, {"status", result.status}, {"tools", result.tools.size()}});
    // The outcome is dropped on purpose: the verification is already stored, and a failed event
    // record must not make the check look failed.
    auto recording = record_event_on_lane(app, std::move(event));
    (void)co_await std::move(recording);
    // Sent before the data status is built, so the page hears of the stored result even when that
    // status can't be had.
    events::emit_changed(app, events::ChangeKind::Data, std::nullopt);

    // Through the registered connectors: the data commands' status in the program, a stand-in in tests.
    auto building = tools::data_status_through_connectors(app);
    auto status = co_await std::move(building);
    if (status)
        events::emit_data_status(app, *status);
    else
        log::warn(checks_log_target, "the data status after the Massive MCP check is unavailable: {}", status.error().text());
    co_return result;
}

Result<std::string> backtest_results_answer(App& app, std::string_view id) {
    // Set by the loader and used only to size the answer: a file of 8,000 bytes reserves 8,000 +
    // 1,000 = 9,000.
    std::size_t file_bytes = 0;
    auto loaded = TRY(tools::work::load_backtest_results(app, id, &file_bytes));
    std::string out;
    // The answer is about as long as the file: room for it at once, and no copy of it made while it grows.
    out.reserve(file_bytes + file_bytes / 8);
    results::write_backtest_results(loaded, out);
    return out;
}

// Each handler gives back the first error it meets, so a missing argument is answered before any
// file, store or process is touched.
void register_checks(core::Dispatcher& dispatcher) {
    // The whole results.json of a backtest, written back in the record's order as the answer's text.
    add_on_lane<core::JsonText>(
        dispatcher, "lab_backtest_results", [](App& app, core::Args& args) -> Result<core::JsonText> {
            auto id = TRY(args.required<std::string>("id"));
            return core::JsonText{TRY(backtest_results_answer(app, id))};
        });
    // `args` is taken by value so that it lives in the coroutine's frame. The two ids are read in
    // turn, so a call without either is answered with the error for "backtestId".
    core::add_coroutine_of<core::JsonText>(
        dispatcher, "lab_trade_chart", [](App& app, core::Args args) -> asio::awaitable<Result<core::JsonText>> {
            auto backtest_id = args.required<std::string>("backtestId");
            if (!backtest_id) co_return backtest_id.error();
            auto trade_id = args.required<std::string>("tradeId");
            if (!trade_id) co_return trade_id.error();
            auto charting = trade_chart(app, std::move(*backtest_id), std::move(*trade_id));
            auto chart = co_await std::move(charting);
            if (!chart) co_return chart.error();
            co_return core::JsonText{std::move(*chart)};
        });
    // The ordered JSON type keeps the fields in the order to_value() adds them; plain
    // nlohmann::json would sort them by key.
    core::add_ordered_coroutine(dispatcher, "lab_massive_mcp_verify",
                                [](App& app, core::Args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
                                    auto checking = verify_and_store_massive_mcp(app);
                                    auto result = co_await std::move(checking);
                                    if (!result) co_return result.error();
                                    co_return result->to_value();
                                });
    core::add_ordered_coroutine(dispatcher, "lab_runtime_status",
                                [](App& app, core::Args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
                                    auto ensuring = runtime::ensure_ready(app);
                                    auto status = co_await std::move(ensuring);
                                    if (!status) co_return status.error();
                                    co_return status->serialize();
                                });
    using Ordered = nlohmann::ordered_json;
    add_on_lane<Ordered>(dispatcher, "lab_indicator_status", [](App& app, core::Args const&) -> Result<Ordered> {
        auto state = TRY(lookups::indicator_import_state(app));
        return state.to_value();
    });
    // A relative path, a wrong extension or a bad file comes back as this command's error; the
    // state is only answered after a completed import.
    add_on_lane<Ordered>(dispatcher, "lab_indicator_import", [](App& app, core::Args const& args) -> Result<Ordered> {
        auto path = TRY(args.required<std::string>("path"));
        auto state = TRY(import_indicator(app, path));
        return state.to_value();
    });
}

}  // namespace orvo::lab::commands
