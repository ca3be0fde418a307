// The device commands that need no pairing: the list, renaming a PC, and a preview of one of its screens.
#include "remote/client/commands.h"

#include <fmt/core.h>

#include "common/unicode.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "remote/client/client.h"
#include "remote/store/store.h"
#include "remote/wire/text.h"

namespace orvo::remote::client {
namespace {

namespace asio = boost::asio;
using nlohmann::ordered_json;

asio::awaitable<Result<ordered_json>> device_rename(App& app, core::Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("id"));
    CO_TRY_ASSIGN(auto wanted, args.required<std::string>("name"));
    CO_TRY_ASSIGN(auto state, remote_state(app));
    CO_TRY_ASSIGN(auto renamed, rename_device(*state, id, wanted));
    co_return store::to_json(renamed);
}

asio::awaitable<Result<ordered_json>> device_screenshot(App& app, core::Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("id"));
    CO_TRY_ASSIGN(auto monitor, args.optional<std::uint32_t>("monitor"));
    CO_TRY_ASSIGN(auto state, remote_state(app));
    system::ops::SystemOp op{.op = system::ops::Op::Screenshot, .monitor = monitor, .max_width = 720, .preview = true};
    auto asking = request(state, std::move(id), std::move(op));
    CO_TRY_ASSIGN(auto shot, co_await std::move(asking));
    co_return ordered_json(shot);
}

}  // namespace

Result<PairedDevice> rename_device(RemoteState& state, std::string_view id, std::string_view wanted) {
    auto trimmed = unicode::trim(wanted);
    if (trimmed.empty()) return AppError::coded(orvo::codes::invalid_input, "Give the PC a name.");
    auto name = wire::clean_name(trimmed);
    TRY(find_device(state, id));
    bool changed = false;
    {
        std::unique_lock lock(state.devices_mutex_);
        for (auto& d : state.device_list_)
            if (d.id == id) d.name = name, changed = true;
    }
    if (changed) state.save_devices(Notify::Yes);
    return find_device(state, id);
}

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("devices_list", [](App& app, core::Args&) -> Result<ordered_json> {
        auto state = TRY(remote_state(app));
        return store::devices_json(paired_devices(*state));
    });
    core::add_ordered_coroutine(dispatcher, "device_rename", device_rename);
    core::add_ordered_coroutine(dispatcher, "device_screenshot", device_screenshot);
}

}  // namespace orvo::remote::client
