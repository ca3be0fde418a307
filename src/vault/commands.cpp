/*
 * Connects the names the UI calls to the vault's operations. Each handler takes its arguments out
 * of Args, calls one operation and turns the answer into JSON; a failed step returns its error at
 * once through TRY or CO_TRY_ASSIGN. Most handlers answer directly, while reveal and copy are
 * coroutines that the dispatcher awaits. Ordered JSON is used where the order of members must
 * survive, since plain nlohmann::json sorts its keys.
 */
#include "vault/commands.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "common/log.h"
#include "core/runtime.h"
#include "vault/access_log.h"
#include "vault/entries.h"
#include "vault/reveal.h"
#include "vault/services.h"
#include "vault/state.h"

namespace orvo::vault {
namespace {

using core::Args;
using nlohmann::json;

// The status record keeps its members in their order.
nlohmann::ordered_json status_json(VaultStatus const& status) { return nlohmann::ordered_json::parse(status.serialize()); }

Result<nlohmann::ordered_json> vault_status(App& app, Args const&) { return status_json(TRY(status(app))); }
Result<nlohmann::ordered_json> vault_reset(App& app, Args const&) { return status_json(TRY(reset(app))); }

// Entries and access records keep their members in their order, as the vault file has them.
Result<nlohmann::ordered_json> vault_list(App& app, Args const&) { return entries_to_json(TRY(list_entries(app))); }

// The entry's secret and notes are taken out of the arguments with the input record.
Result<nlohmann::ordered_json> vault_create(App& app, Args& args) {
    // Taking the input changes the arguments, which is why this handler and vault_update receive
    // Args by non-const reference.
    auto input = TRY(args.take_secret_with("input", VaultEntryInput::read));
    auto entry = TRY(create_entry(app, std::move(input)));
    return to_json(entry);
}

Result<nlohmann::ordered_json> vault_update(App& app, Args& args) {
    // Read before the input, so a call without an id fails while the secret is still untouched in
    // the arguments.
    auto id = TRY(args.required<std::string>("id"));
    auto input = TRY(args.take_secret_with("input", VaultEntryInput::read));
    auto entry = TRY(update_entry(app, id, std::move(input)));
    return to_json(entry);
}

Result<json> vault_delete(App& app, Args const& args) {
    auto id = TRY(args.required<std::string>("id"));
    TRY(delete_entry(app, id));
    // There is nothing to report after a deletion, so success is a JSON null.
    return json(nullptr);
}

Result<nlohmann::ordered_json> vault_access_log(App& app, Args const&) {
    auto records = TRY(read_access_log(app));
    auto out = nlohmann::ordered_json::array();
    // Each record goes through to_line and is parsed again, so the UI gets the members just as the
    // log file has them, in the same order.
    for (auto const& record : records)
        out.push_back(nlohmann::ordered_json::parse(to_line(record)));
    return out;
}

// Args is taken by value because the coroutine may be suspended after its caller's arguments are
// gone. A missing id ends it before reveal is called.
boost::asio::awaitable<Result<json>> vault_reveal(App& app, Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("id"));
    auto revealed = reveal(app, std::move(id));
    co_return co_await std::move(revealed);
}

boost::asio::awaitable<Result<json>> vault_copy(App& app, Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("id"));
    auto copied = copy(app, std::move(id));
    co_return co_await std::move(copied);
}

}  // namespace

// The registering call must fit the handler's result: add_ordered for ordered JSON, add for plain
// JSON, add_coroutine for an awaitable.
void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("vault_status", vault_status);
    dispatcher.add_ordered("vault_list", vault_list);
    dispatcher.add_ordered("vault_create", vault_create);
    dispatcher.add_ordered("vault_update", vault_update);
    dispatcher.add("vault_delete", vault_delete);
    core::add_coroutine(dispatcher, "vault_reveal", vault_reveal);
    core::add_coroutine(dispatcher, "vault_copy", vault_copy);
    dispatcher.add_ordered("vault_access_log", vault_access_log);
    dispatcher.add_ordered("vault_reset", vault_reset);
}

}  // namespace orvo::vault
