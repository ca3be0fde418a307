/*
 * Produces the lab's data status, live from the research worker when possible and from local
 * knowledge otherwise. data_status first looks for a running sync, then asks the worker, reads its
 * answer strictly, redacts keys and merges the rows with what the lab itself knows. A running
 * sync, a failed call or an answer of the wrong shape leads to the offline status with a message
 * giving the reason, so callers get a status and no error. Store reads happen on the store lane;
 * the worker call is awaited between them.
 */
#include "lab/data/status.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "common/json_read.h"
#include "common/log.h"
#include "lab/research/research.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"

namespace orvo::lab::data {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// A record as an object, or as an array of its values in field order.
Result<json> record_object(json const& value, std::initializer_list<char const*> fields) {
    // An object passes unchanged. An array takes its names from the list, so the order of that
    // list is part of the format. A short array leaves the later fields out, and the field readers
    // then decide whether they may be missing; a long one is refused, as its extra values have no
    // name.
    if (value.is_object()) return value;
    if (!value.is_array()) return json_read::invalid_type(value, "a map");
    if (value.size() > fields.size())
        return AppError::message(fmt::format("invalid length {}, expected {} elements", value.size(), fields.size()));
    json object = json::object();
    std::size_t i = 0;
    for (auto const* name : fields) {
        if (i >= value.size()) break;
        object[name] = value[i++];
    }
    return object;
}

// The names are listed in the order of the array form. A new field goes at the end, or arrays in
// the present order would be read into the wrong fields.
Result<DatasetStatus> read_dataset(json const& value) {
    auto object = TRY(record_object(value, {"key", "source", "kind", "symbol", "rows", "first", "last", "version",
                                            "updatedAt", "pointInTime", "notes"}));
    auto r = TRY(json_read::Record::open(object));
    DatasetStatus d;
    d.key = TRY(r.field<std::string>("key"));
    d.source = TRY(r.field<std::string>("source"));
    d.kind = TRY(r.field<std::string>("kind"));
    d.symbol = TRY(r.optional_field<std::string>("symbol"));
    d.rows = TRY(r.field<std::int64_t>("rows"));
    d.first = TRY(r.optional_field<std::string>("first"));
    d.last = TRY(r.optional_field<std::string>("last"));
    d.version = TRY(r.optional_field<std::string>("version"));
    d.updatedAt = TRY(r.optional_field<std::string>("updatedAt"));
    d.pointInTime = TRY(r.field<bool>("pointInTime"));
    d.notes = TRY(r.optional_field<std::string>("notes"));
    return d;
}

Result<ConnectorStatus> read_connector(json const& value) {
    auto object = TRY(record_object(
        value, {"id", "name", "state", "configured", "detail", "plan", "limits", "lastSyncAt", "docsUrl"}));
    auto r = TRY(json_read::Record::open(object));
    ConnectorStatus c;
    c.id = TRY(r.field<std::string>("id"));
    c.name = TRY(r.field<std::string>("name"));
    c.state = TRY(r.field<std::string>("state"));
    c.configured = TRY(r.field<bool>("configured"));
    c.detail = TRY(r.field<std::string>("detail"));
    c.plan = TRY(r.optional_field<std::string>("plan"));
    c.limits = TRY(r.optional_field<std::string>("limits"));
    c.lastSyncAt = TRY(r.optional_field<std::string>("lastSyncAt"));
    c.docsUrl = TRY(r.optional_field<std::string>("docsUrl"));
    return c;
}

// A missing or null list is an empty one. The first item that fails to read fails the whole list,
// so a half-read answer is not shown as complete.
template <class T, class F>
Result<std::vector<T>> read_list(json const* value, F read) {
    std::vector<T> out;
    if (!value || value->is_null()) return out;
    if (!value->is_array()) return json_read::invalid_type(*value, "a sequence");
    for (auto const& item : *value) out.push_back(TRY(read(item)));
    return out;
}

}  // namespace

Result<WorkerDataStatus> read_worker_data_status(json const& result) {
    // These point into the result and copy nothing; they stay null for a list that is absent,
    // which read_list takes as empty.
    json const* datasets = nullptr;
    json const* connectors = nullptr;
    if (result.is_object()) {
        if (auto it = result.find("datasets"); it != result.end()) datasets = &*it;
        if (auto it = result.find("connectors"); it != result.end()) connectors = &*it;
    } else if (result.is_array()) {
        if (result.size() > 2)
            return AppError::message(fmt::format("invalid length {}, expected 2 elements", result.size()));
        if (result.size() > 0) datasets = &result[0];
        if (result.size() > 1) connectors = &result[1];
    } else {
        return json_read::invalid_type(result, "a map");
    }
    WorkerDataStatus out;
    out.datasets = TRY(read_list<DatasetStatus>(datasets, read_dataset));
    out.connectors = TRY(read_list<ConnectorStatus>(connectors, read_connector));
    return out;
}

// Keeps the worker's rows and their order, fills their gaps from the lab's inputs and adds the
// local rows that are missing. If the worker sends cftc, massive_rest, sec, the result is cftc,
// massive_rest, massive_mcp, sec, fred, options_gex, dark_pool.
std::vector<ConnectorStatus> merge_connectors(std::vector<ConnectorStatus> worker, ConnectorInputs const& inputs) {
    // Parallel to sync_sources, so that the index also fits last_sync. The ids are row ids: the
    // source "massive" is the row "massive_rest".
    constexpr std::array<std::string_view, 4> synced_ids = {"massive_rest", "cftc", "fred", "sec"};
    std::vector<ConnectorStatus> merged;
    for (auto& row : worker) {
        // The lab holds the stored check and the switch for this row, so its own version goes in
        // below and a second one must not remain.
        if (row.id == "massive_mcp") continue;
        for (std::size_t i = 0; i < synced_ids.size(); ++i)
            if (row.id == synced_ids[i] && !row.lastSyncAt) row.lastSyncAt = inputs.last_sync[i];
        if (row.id == "massive_rest") {
            if (!row.plan) row.plan = inputs.settings.massivePlan;
            if (!row.limits) row.limits = massive_limits(inputs.settings);
            // The worker can report a missing key although one is there, when it started before
            // the key was saved. Asking the user for a key again would mislead, so the row returns
            // to "unknown".
            if (row.state == "needs_key" && inputs.massive_key != secrets::KeySource::Missing) {
                row.state = "unknown";
                row.configured = true;
                row.detail = "Key stored \u2014 the data worker picks it up when it restarts.";
            }
        }
        merged.push_back(std::move(row));
    }
    // Searched after the loop, because adding to the vector can invalidate iterators. Without a
    // massive_rest row the MCP row goes first.
    auto rest = std::find_if(merged.begin(), merged.end(), [](auto const& c) { return c.id == "massive_rest"; });
    merged.insert(rest == merged.end() ? merged.begin() : rest + 1, massive_mcp_connector(inputs));
    for (auto& local : local_connectors(inputs))
        if (std::none_of(merged.begin(), merged.end(), [&](auto const& c) { return c.id == local.id; }))
            merged.push_back(std::move(local));
    return merged;
}

namespace {

// The connector rows read the store, so they are built on the store lane.
asio::awaitable<LabDataStatus> offline_on_lane(App& app, std::string message, bool runtime_ready) {
    // The message is captured by reference and moved out. That holds because the coroutine's frame
    // owns it and is still waiting while the lambda runs.
    auto build = [&app, &message, runtime_ready] {
        return offline_data_status(app, std::move(message), runtime_ready);
    };
    auto building = on_store_lane(app, build);
    co_return co_await std::move(building);
}

}  // namespace

asio::awaitable<LabDataStatus> data_status(App& app) {
    std::optional<store::DataSync> running;
    auto find = [&app]() -> Result<std::optional<store::DataSync>> {
        auto lab = TRY(lab_state(app));
        auto store = lab->store();
        // The first source in the fixed order with a running sync decides, so with two running the
        // message names just one.
        for (auto source : sync_sources) {
            auto row = store::running_data_sync(*store, source);
            if (!row) return store::into_app_error(row.error());
            if (*row) return std::move(*row);
        }
        return std::optional<store::DataSync>();
    };
    auto finding = on_store_lane(app, find);
    auto found = co_await std::move(finding);
    // A failed lookup is no reason to stop: it is logged and treated as if no sync were running,
    // and the worker is asked.
    if (found) running = std::move(*found);
    else log::warn(log_target, "could not read the sync history: {}", found.error().text());

    // While a sync runs the worker is not asked. The runtime may well be ready all the same, so
    // its real state is reported here, unlike in the failure cases below.
    if (running) {
        bool ready = runtime::status(app).state == "ready";
        auto offline = offline_on_lane(
            app,
            fmt::format("A {} sync is running ({}); live connector checks resume when it finishes.", running->source,
                        running->id),
            ready);
        co_return co_await std::move(offline);
    }
    // This form of the call also hands back the keys that went with it, which the redaction below
    // needs.
    auto asking = worker::call_keyed(app, worker::methods::data_status, json::object(), {});
    auto reply = co_await std::move(asking);
    if (!reply.value) {
        // One line, the runtime's own first line: its full output belongs to the runtime card alone.
        auto offline = offline_on_lane(app,
                                       fmt::format("Live connector checks need the research runtime: {}",
                                                   runtime::detail_headline(reply.value.error().text())),
                                       false);
        co_return co_await std::move(offline);
    }
    auto read = read_worker_data_status(*reply.value);
    if (!read) {
        auto offline = offline_on_lane(
            app, fmt::format("The research runtime answered data.status in an unexpected shape: {}", read.error().text()),
            false);
        co_return co_await std::move(offline);
    }
    // The worker's own sentences may quote a URL with a key in it.
    static std::vector<std::string> const none;
    auto const& keys = reply.keys ? *reply.keys : none;
    for (auto& row : read->connectors) {
        row.detail = worker::redact(row.detail, keys);
        if (row.limits) row.limits = worker::redact(*row.limits, keys);
    }
    // Read after the worker has answered, so that settings, keys or sync times changed during the
    // wait are included.
    auto read_inputs = [&app] { return connector_inputs(app); };
    auto reading = on_store_lane(app, read_inputs);
    auto inputs = co_await std::move(reading);
    LabDataStatus status;
    status.connectors = merge_connectors(std::move(read->connectors), inputs);
    // The live answer takes its datasets from the worker and not from the manifest on disk. The
    // message stays unset, as there is nothing to explain.
    status.datasets = std::move(read->datasets);
    status.runtimeReady = true;
    co_return status;
}

Result<nlohmann::ordered_json> data_status_reply(LabDataStatus const& status) {
    // Writing the JSON can throw; the exception becomes an ordinary error here, so the command
    // handlers have one way to report failure.
    try {
        return events::write_data_status(status);
    } catch (std::exception const& e) {
        return AppError::message(e.what());
    }
}

}  // namespace orvo::lab::data
