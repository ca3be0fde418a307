/*
 * Answers the lab's data commands and gives the agents' data tools the same sync start and data
 * status. Each handler reads its arguments, does its store or Vault work and returns JSON or an
 * error. Saving and removing a key both end in after_key_change, which brings workers, event log
 * and listeners up to date, in that order, before the new status is answered. Work on the store
 * goes through the store lane or with_store, and the coroutine waits for it there.
 */
#include "lab/data/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/json_read.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/wipe.h"
#include "core/dispatcher_async.h"
#include "lab/data/status.h"
#include "lab/data/sync.h"
#include "lab/home/events.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/research/research.h"
#include "platform/key_store.h"
#include "vault/services.h"

namespace orvo::lab::data {

namespace asio = boost::asio;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The source as its name, or an object with the name as its only key and null as its value.
Result<std::string> read_source(json const& value) {
    // Both "fred" and {"fred": null} give the name fred; {"fred": 1} and an object with two keys
    // are type errors.
    std::string name;
    if (value.is_string()) name = value.get<std::string>();
    else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) name = value.begin().key();
    else return json_read::invalid_type(value, "a data source");
    if (std::find(sync_sources.begin(), sync_sources.end(), name) == sync_sources.end())
        return AppError::message(
            fmt::format("unknown variant `{}`, expected one of `massive`, `cftc`, `fred`, `sec`", name));
    return name;
}

}  // namespace

// Accepts the record as an object or as an array of its values in field order: ["fred", null,
// ["DGS10"]] becomes source, symbols and series, and full stays absent. Any other type goes on
// unchanged and is left to Record::open to judge.
Result<tools::DataSyncRequest> read_sync_input(json const& value) {
    json object = value;
    if (value.is_array()) {
        object = json::object();
        char const* fields[] = {"source", "symbols", "series", "full"};
        // This has to come before the loop, since a fifth value would index past the end of the
        // field names.
        if (value.size() > 4) return AppError::message(fmt::format("invalid length {}, expected 4 elements", value.size()));
        for (std::size_t i = 0; i < value.size(); ++i) object[fields[i]] = value[i];
    }
    auto r = TRY(json_read::Record::open(object));
    tools::DataSyncRequest request;
    // Taken as raw JSON because the source has two spellings, which read_source tells apart.
    auto source = TRY(r.field<json>("source"));
    request.source = TRY(read_source(source));
    request.symbols = TRY(r.optional_field<std::vector<std::string>>("symbols"));
    request.series = TRY(r.optional_field<std::vector<std::string>>("series"));
    request.full = TRY(r.optional_field<bool>("full"));
    // Set here and not read from the input, so a caller of the command cannot pass a sync off as
    // started by something else.
    request.triggered_by = "user";
    return request;
}

// Called once the Vault has changed. The order matters: the workers are drained first, so that the
// status built below is not answered by an idle worker that still has the old key. The result of
// recording the event is dropped on purpose, because the key change already stands and a failed
// log entry must not turn it into an error.
asio::awaitable<LabDataStatus> after_key_change(App& app, secrets::DataProvider provider, std::string kind,
                                                std::string title) {
    worker::drain_pool(app, worker::PoolKind::Data);
    auto service = std::string(secrets::provider_info(provider).service);
    auto recording = record_event_on_lane(
        app, events::with_detail(events::NewEvent::of(std::move(kind), std::move(title)), json{{"service", service}}));
    (void)co_await std::move(recording);
    events::emit_changed(app, events::ChangeKind::Data, std::nullopt);
    auto building = data_status(app);
    auto status = co_await std::move(building);
    events::emit_data_status(app, status);
    co_return status;
}

namespace {

// Wraps the plain status in a Result, the form the connector table's callback returns.
asio::awaitable<Result<LabDataStatus>> status_for_tools(App& app) {
    auto building = data_status(app);
    co_return co_await std::move(building);
}

}  // namespace

// Both callbacks hold the app by reference and are stored in the app's own state, so they must not
// be called after the app is gone.
void install_data_connectors(App& app) {
    tools::DataConnectors connectors;
    connectors.start_sync = [&app](tools::DataSyncRequest request) { return start_data_sync(app, std::move(request)); };
    connectors.status = [&app] { return status_for_tools(app); };
    (void)app.state().manage(std::make_shared<tools::DataConnectors>(std::move(connectors)));
}

}  // namespace orvo::lab::data

namespace orvo::lab::data {

namespace asio = boost::asio;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using Answer = asio::awaitable<Result<ordered_json>>;

AppError no_service(std::string_view text) {
    return AppError::coded(codes::invalid_input,
                           fmt::format("\"{}\" is not a lab data service (use massive or fred).", text));
}

// The arguments are unused but belong to the handlers' common signature. The lab state is checked
// here because data_status merely logs a missing lab and carries on, while the command should
// report it.
Answer lab_data_status(App& app, core::Args) {
    if (auto lab = lab_state(app); !lab) co_return lab.error();
    auto building = data::data_status(app);
    auto status = co_await std::move(building);
    co_return data_status_reply(status);
}

Answer lab_data_sync(App& app, core::Args args) {
    auto input = args.required_with("input", read_sync_input);
    if (!input) co_return input.error();
    // The request is moved out when the lambda runs, hence mutable; it can be run once only.
    auto start = [&app, request = std::move(*input)]() mutable { return start_data_sync(app, std::move(request)); };
    auto starting = on_store_lane(app, std::move(start));
    auto started = co_await std::move(starting);
    if (!started) co_return started.error();
    co_return write_data_sync(*started);
}

Answer lab_data_syncs(App& app, core::Args args) {
    auto limit = args.optional<std::int64_t>("limit");
    if (!limit) co_return limit.error();
    // No limit gives 50 rows, 0 or a negative number gives 1, and 5000 gives 1000. A limit that
    // cannot be read has already been answered as an error above.
    auto count = std::clamp<std::int64_t>(limit->value_or(50), 1, 1000);
    auto lab = lab_state(app);
    if (!lab) co_return lab.error();
    auto list = [count](store::LabStore& store) { return store::list_data_syncs(store, count); };
    auto listing = with_store(*lab, list);
    auto listed = co_await std::move(listing);
    if (!listed) co_return store::into_app_error(listed.error());
    ordered_json out = ordered_json::array();
    for (auto const& sync : *listed) out.push_back(write_data_sync(sync));
    co_return out;
}

Answer lab_set_api_key(App& app, core::Args args) {
    auto service = args.required<std::string>("service");
    if (!service) co_return service.error();
    // The key leaves the argument record (whose copy is wiped) and lives only in wiping holders from here on.
    auto taken = args.take_secret("key");
    if (!taken) co_return taken.error();
    platform::SecretText received(std::move(*taken));
    // Moving from a short string can leave its characters in the source's own buffer, so the
    // source is wiped as well.
    wipe(*taken);
    // Looked up after the key was taken, so the key has left the arguments even when the service
    // turns out to be unknown.
    auto provider = secrets::parse_data_service(*service);
    if (!provider) co_return no_service(*service);
    auto const& info = secrets::provider_info(*provider);
    platform::SecretText key(std::string(unicode::trim_view(received.str())));
    // Checked on the trimmed key, so blanks picked up by pasting do not count against it, and
    // before the Vault is touched, so a refused key leaves the stored one in place.
    if (auto refused = secrets::check_key_form(*provider, key.str())) co_return *refused;
    auto saved = vault::save_service_key(app, info.service, info.vault_title, key.str());
    if (!saved) co_return saved.error();
    // Logs and events name the provider by its label; the key's text must not get into either.
    log::info(secrets::log_target, "{} API key stored in the Vault", info.label);
    auto changed = after_key_change(app, *provider, "api_key_saved",
                                    fmt::format("{} API key saved to the Vault", info.label));
    auto status = co_await std::move(changed);
    co_return data_status_reply(status);
}

Answer lab_remove_api_key(App& app, core::Args args) {
    auto service = args.required<std::string>("service");
    if (!service) co_return service.error();
    auto provider = secrets::parse_data_service(*service);
    if (!provider) co_return no_service(*service);
    auto const& info = secrets::provider_info(*provider);
    // If the Vault refuses, the handler stops here: no worker is drained and no event claims a
    // removal.
    if (auto removed = vault::delete_service_keys(app, info.service); !removed) co_return removed.error();
    log::info(secrets::log_target, "{} API key removed from the Vault", info.label);
    auto changed = after_key_change(app, *provider, "api_key_removed",
                                    fmt::format("{} API key removed from the Vault", info.label));
    auto status = co_await std::move(changed);
    co_return data_status_reply(status);
}

}  // namespace

// The strings are the names callers use and stand apart from the function names, so renaming a
// handler changes nothing for them.
void register_commands(core::Dispatcher& dispatcher) {
    core::add_ordered_coroutine(dispatcher, "lab_data_status", lab_data_status);
    core::add_ordered_coroutine(dispatcher, "lab_data_sync", lab_data_sync);
    core::add_ordered_coroutine(dispatcher, "lab_data_syncs", lab_data_syncs);
    core::add_ordered_coroutine(dispatcher, "lab_set_api_key", lab_set_api_key);
    core::add_ordered_coroutine(dispatcher, "lab_remove_api_key", lab_remove_api_key);
}

}  // namespace orvo::lab::data
