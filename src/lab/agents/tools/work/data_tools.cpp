/*
 * Answers the agents' data calls: bounded market-data reads by the research worker, data syncs,
 * and a status report. A read first finds the holdout limit on the store lane, then turns the
 * arguments into a worker request under that limit, and only then calls the worker. Syncs and
 * status go through the `DataConnectors` entry in the app state, and both are refused with one
 * shared error while that entry is absent. A sync's progress is followed through its store row,
 * which is polled until it ends or the deadline passes.
 */
#include "lab/agents/tools/work/data_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/unicode.h"
#include "core/app.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/view/values.h"
#include "lab/agents/tools/work/job_wait.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/research/research.h"

namespace orvo::lab::tools {

namespace asio = boost::asio;

namespace {
AppError no_connectors() {
    return AppError::coded(data_unavailable,
                           "The Trading lab's data connectors are not available in this version yet.");
}
}  // namespace

// A missing `DataConnectors` entry and one whose `start_sync` is unset give the same error, so
// callers need not tell the two apart. The entry is looked up on each call, not kept.
Result<store::DataSync> start_sync_through_connectors(App& app, DataSyncRequest request) {
    auto connectors = app.state().try_get<DataConnectors>();
    if (!connectors || !connectors->start_sync)
        return no_connectors();
    return connectors->start_sync(std::move(request));
}

asio::awaitable<Result<events::LabDataStatus>> data_status_through_connectors(App& app) {
    auto connectors = app.state().try_get<DataConnectors>();
    if (!connectors || !connectors->status)
        co_return no_connectors();
    auto status = connectors->status();
    co_return co_await std::move(status);
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// The holdout that applies to the run: the mission's start, and the last day the run may read (none when the
// run may read everything).
struct HoldoutLimit {
    // Kept even when the run is exempt from the limit, because the range check in `read_data_args`
    // takes it separately.
    std::optional<std::string> holdout_start;
    std::optional<std::string> limit;
};

// Reads the store directly, so it has to run on the store lane, as `data_query` arranges. A
// failure to find the mission or to decide the exemption is returned as an error, never as "no
// limit".
Checked<HoldoutLimit> holdout_limit(LabToolCall const& call) {
    auto lab = lab_state(*call.app);
    if (!lab)
        return Refusal{lab.error().text()};
    auto store = (*lab)->store();
    auto holdout = mission_for_run(*store, run_session(*call.run));
    if (!holdout)
        return std::move(holdout).release_error();
    auto exempt = rules::is_final_holdout_audit(*store, *call.run);
    if (!exempt)
        return std::move(exempt).release_error();
    HoldoutLimit out{*holdout, std::nullopt};
    // The limit is the last day before the holdout: a start of 2024-01-01 gives 2023-12-31. A
    // final holdout audit keeps `limit` empty and so may read into the holdout.
    if (*holdout && !*exempt)
        out.limit = rules::day_before(*holdout);
    return out;
}

// A worker request of a market-data read, with the ticker or series it names and whether a date was capped.
struct DataRequest {
    worker::Method method;
    // Only used for the title of the reply; the worker gets the same value inside `params`.
    std::string subject;
    json params;
};

// Validates the arguments of one read and builds its worker request without contacting the worker.
// `clamped` is shared by all the capped dates of the call and is read afterwards by `data_query`,
// so the caller passes it in as false. A tool name that is none of the SEC, FRED or bars ones is
// treated as the COT read.
Checked<DataRequest> read_data_args(std::string_view tool, json const& args, HoldoutLimit const& holdout,
                                    bool& clamped) {
    auto capped = [&](std::string_view name) -> Checked<std::optional<std::string>> {
        auto date = rules::date_arg(args, name);
        if (!date)
            return std::move(date).release_error();
        return rules::clamp_to_limit(holdout.limit, clamped, *date);
    };
    struct Dates {
        std::optional<std::string> start, end, as_of;
    };
    // start, the capped end, with `as_of` the capped asOf, then the range check.
    auto dates = [&](bool as_of) -> Checked<Dates> {
        Dates out;
        // The start is not capped; it is left to the range check below, which sees it together
        // with the end.
        auto start = rules::date_arg(args, "start");
        if (!start)
            return std::move(start).release_error();
        out.start = *start;
        auto end = capped("end");
        if (!end)
            return std::move(end).release_error();
        out.end = *end;
        if (as_of) {
            auto when = capped("asOf");
            if (!when)
                return std::move(when).release_error();
            out.as_of = *when;
        }
        // Has to come after the capping, so that the range is judged on the end that will really
        // be sent, not on the one the agent asked for.
        if (auto refused = rules::check_range(out.start, out.end, holdout.holdout_start))
            return Refusal{*refused};
        return out;
    };
    auto ticker = [&](std::string_view name) -> Checked<std::string> {
        auto text = rules::required_str_arg(args, name, 16);
        if (!text)
            return std::move(text).release_error();
        return rules::normalize_ticker(*text);
    };
    if (tool == "lab_data_sec") {
        auto symbol = ticker("ticker");
        if (!symbol)
            return std::move(symbol).release_error();
        auto metrics = rules::string_list_arg(args, sec_metrics.name, sec_metrics.max_items, sec_metrics.max_chars);
        if (!metrics)
            return std::move(metrics).release_error();
        if (auto bad = rules::first_bad_name(*metrics))
            return Refusal{fmt::format("\"{}\" is not a metric name.", *bad)};
        // This read takes no start or end, so `asOf` is the one date through which the holdout
        // limit reaches it.
        auto as_of = capped("asOf");
        if (!as_of)
            return std::move(as_of).release_error();
        // An empty metric list is sent as null, not as an empty array.
        return DataRequest{worker::methods::data_sec, *symbol,
                           json{{"ticker", *symbol},
                                {"metrics", metrics->empty() ? json(nullptr) : json(*metrics)},
                                {"asOf", view::text_or_null(*as_of)}}};
    }
    if (tool == "lab_data_fred") {
        auto text = rules::required_str_arg(args, "series", 40);
        if (!text)
            return std::move(text).release_error();
        auto series = rules::normalize_fred_series(*text);
        if (!series)
            return std::move(series).release_error();
        auto range = dates(true);
        if (!range)
            return std::move(range).release_error();
        return DataRequest{worker::methods::data_fred, *series,
                           json{{"series", *series},
                                {"start", view::text_or_null(range->start)},
                                {"end", view::text_or_null(range->end)},
                                {"asOf", view::text_or_null(range->as_of)},
                                {"maxRows", rules::max_rows_arg(args, *fred_rows.fallback, fred_rows.max)}}};
    }
    bool bars = tool == "lab_data_bars";
    auto symbol = ticker("symbol");
    if (!symbol)
        return std::move(symbol).release_error();
    // The first adjustment is the default. A missing, non-string or blank argument keeps it, while
    // other text is trimmed and lowercased before the lookup, so " ABC " is compared as "abc".
    // Text that is not in the list is refused, not replaced by the default.
    std::string adjusted(bar_adjustments[0]);
    if (bars) {
        if (auto member = rules::present_member(args, "adjusted"); member && member->is_string())
            if (auto text = unicode::trim(member->get<std::string>()); !text.empty())
                adjusted = unicode::lower_ascii(text);
        if (std::find(std::begin(bar_adjustments), std::end(bar_adjustments), adjusted) == std::end(bar_adjustments))
            return Refusal{fmt::format("\u201cadjusted\u201d must be {}.", rules::words_or(bar_adjustments))};
    }
    // Without `as_of`, an `asOf` argument is neither read nor checked for bars and COT.
    auto range = dates(false);
    if (!range)
        return std::move(range).release_error();
    if (!bars)
        return DataRequest{worker::methods::data_cot, *symbol,
                           json{{"symbol", *symbol},
                                {"start", view::text_or_null(range->start)},
                                {"end", view::text_or_null(range->end)},
                                {"maxRows", rules::max_rows_arg(args, *cot_rows.fallback, cot_rows.max)}}};
    return DataRequest{worker::methods::data_bars, *symbol,
                       json{{"symbol", *symbol},
                            {"adjusted", adjusted},
                            {"start", view::text_or_null(range->start)},
                            {"end", view::text_or_null(range->end)},
                            {"maxRows", rules::max_rows_arg(args, *bar_rows.fallback, bar_rows.max)}}};
}

// A sync read on the store lane; a store failure is the refusal.
template <class Read>
Checked<std::optional<store::DataSync>> read_sync(App& app, Read read) {
    // The result has two levels: a refusal when the lab or the store fails, and an empty optional
    // when the read worked but found no row. Callers have to check both.
    auto lab = lab_state(app);
    if (!lab)
        return Refusal{lab.error().text()};
    auto store = (*lab)->store();
    auto found = read(*store);
    if (!found)
        return Refusal{found.error().fmt()};
    return std::move(found).release_value();
}

}  // namespace

asio::awaitable<ToolAnswer> data_query(LabToolCall const& call) {
    auto limit = [&call] { return holdout_limit(call); };
    auto limiting = on_store_lane(*call.app, limit);
    auto holdout = co_await std::move(limiting);
    // Stopping here means that no data is requested while the holdout is unknown.
    if (!holdout)
        co_return std::move(holdout).release_error();
    bool clamped = false;
    auto request = read_data_args(call.tool, call.args, *holdout, clamped);
    if (!request)
        co_return std::move(request).release_error();
    auto asked = worker::call(*call.app, request->method, request->params);
    auto reply = co_await std::move(asked);
    if (!reply)
        co_return Refusal{
            fmt::format("The research runtime could not complete {}: {}", request->method.name, reply.error().text())};
    auto value = rules::cap_rows(std::move(*reply));
    // The note is added only when a limit applies and the reply is an object, since a key cannot
    // be set on an array. With a limit of 2023-12-31, a request whose date was cut back says that
    // later data are not shown; otherwise the note just names the last possible day.
    if (holdout->limit && value.is_object())
        value["holdoutProtection"] =
            clamped ? fmt::format("Data after {} belong to the mission's frozen holdout and are not shown.", *holdout->limit)
                    : fmt::format("Data end on {} at the latest (the holdout starts the next day).", *holdout->limit);
    co_return LabToolReply{std::move(value), fmt::format("{} {}", request->method.name, request->subject), {}};
}

// Starts a sync, or joins the one already running for the same source, and then waits for its row
// to finish.
asio::awaitable<ToolAnswer> data_sync(LabToolCall const& call) {
    auto const& args = call.args;
    auto source = rules::required_choice_arg(args, "source", sync_sources);
    if (!source)
        co_return std::move(source).release_error();
    auto symbols = rules::ticker_list_arg(args, sync_symbols.name, sync_symbols.max_items);
    if (!symbols)
        co_return std::move(symbols).release_error();
    auto series = rules::string_list_arg(args, sync_series.name, sync_series.max_items, sync_series.max_chars);
    if (!series)
        co_return std::move(series).release_error();

    tools::DataSyncRequest request;
    request.source = sync_sources[*source];
    // Empty lists leave the field unset, so the connector can tell "nothing named" from a list; a
    // blank task id is likewise left out below.
    if (!symbols->empty())
        request.symbols = std::move(*symbols);
    if (!series->empty())
        request.series = std::move(*series);
    request.session_id = run_session(*call.run);
    if (auto task = unicode::trim(call.run->task_id); !task.empty())
        request.task_id = std::move(task);
    request.triggered_by = call.run->agent_id;

    bool joined = false;
    std::string sync_id;
    // Moves `request` away, so this may run only once and `request` must not be read afterwards.
    // The lookup of a running sync therefore takes the source from `sync_sources` again.
    auto start = [&call, &request] { return tools::start_sync_through_connectors(*call.app, std::move(request)); };
    auto starting = on_store_lane(*call.app, start);
    auto started = co_await std::move(starting);
    if (started) {
        sync_id = started->id;
    } else if (started.error().is(tools::sync_running)) {
        // The start was refused because a sync of this source is running, so its id is looked up
        // and followed instead.
        auto find = [&] {
            return read_sync(
                *call.app, [&](store::LabStore& lab) { return store::running_data_sync(lab, sync_sources[*source]); });
        };
        auto finding = on_store_lane(*call.app, find);
        auto running = co_await std::move(finding);
        if (!running)
            co_return std::move(running).release_error();
        // The other sync may have ended between the refusal and this lookup; with no row left to
        // follow, the original refusal is returned.
        if (!*running)
            co_return Refusal{started.error().text()};
        sync_id = (*running)->id;
        joined = true;
    } else {
        co_return Refusal{fmt::format("{}: {}", started.error().code(), started.error().text())};
    }

    // Counted from here, so the time spent starting the sync does not shorten the wait.
    auto deadline = clock_now(*call.app) + sync_deadline;
    // Each pass reads the row afresh and looks at its status before the clock, so a sync that
    // ended just before the deadline is still reported as finished.
    while (true) {
        auto find = [&] {
            return read_sync(*call.app, [&](store::LabStore& lab) { return store::find_data_sync(lab, sync_id); });
        };
        auto finding = on_store_lane(*call.app, find);
        auto row = co_await std::move(finding);
        if (!row)
            co_return std::move(row).release_error();
        if (!*row)
            co_return Refusal{fmt::format("Data sync {} was not found", sync_id)};
        auto sync = std::move(**row);
        switch (sync.status) {
        case store::DataSyncStatus::Done:
            co_return LabToolReply{
                json{{"sync", store::serialize_data_sync(sync)},
                     {"joinedRunningSync", joined},
                     {"note", joined ? "Another sync of this source was already running; this is its result. Sync "
                                       "again if your symbols or series were not part of it."
                                     : "Finished; check lab_data_status for the datasets and their versions."}},
                sync_id,
                {}};
        case store::DataSyncStatus::Failed:
            co_return Refusal{fmt::format("{} failed: {}", sync_id, sync.error.value_or("unknown error"))};
        case store::DataSyncStatus::Running:
            // Leaves only the switch; the deadline check and the pause follow.
            break;
        }
        // Running out of time is a normal reply, not a refusal, and does not cancel the sync. The
        // clock is checked only after a read, so the wait can overshoot: with a deadline of 60 s
        // and a pause of 25 s, the reads fall at about 0, 25, 50 and 75 s, and the last one gives
        // up.
        if (clock_now(*call.app) >= deadline)
            co_return LabToolReply{
                json{{"sync", store::serialize_data_sync(sync)},
                     {"note", "Still running (the free tier allows about 5 requests per minute); it continues in the "
                              "background. Check lab_data_status later."}},
                fmt::format("{} running", sync_id),
                {}};
        auto pause = pause_for(*call.app, sync_poll);
        co_await std::move(pause);
    }
}

// Combines the connectors' status with the mission's holdout. The final-audit exemption is not
// consulted here, so `researchDataUntil` is the day before the holdout for an audit run too.
asio::awaitable<ToolAnswer> data_status(LabToolCall const& call) {
    auto building = tools::data_status_through_connectors(*call.app);
    auto status = co_await std::move(building);
    if (!status)
        co_return Refusal{status.error().text()};
    auto lab = lab_state(*call.app);
    if (!lab)
        co_return Refusal{lab.error().text()};
    std::optional<std::string> holdout;
    {
        auto find = [&call](store::LabStore& store) { return mission_for_run(store, run_session(*call.run)); };
        auto finding = with_store(*lab, find);
        auto found = co_await std::move(finding);
        if (!found)
            co_return std::move(found).release_error();
        holdout = *found;
    }
    // Going through text gives a plain `json` value from which the two lists can be lifted under
    // the names the event writer uses. A key absent from that object would come out as null here.
    auto written = json::parse(events::write_data_status(*status).dump());
    auto datasets = status->datasets.size();
    co_return LabToolReply{json{{"runtimeReady", status->runtimeReady},
                                {"message", status->message ? json(*status->message) : json(nullptr)},
                                {"connectors", written["connectors"]},
                                {"datasets", written["datasets"]},
                                {"holdoutStart", view::text_or_null(holdout)},
                                {"researchDataUntil", view::text_or_null(rules::day_before(holdout))}},
                           fmt::format("{} dataset(s)", datasets),
                           {}};
}

}  // namespace orvo::lab::tools::work
