// The device commands that need no pairing: the list, renaming a PC, and a preview of one of its screens.
#include "remote/client/commands.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "core/async/event.h"
#include "core/async/sleep.h"
#include "remote/client/client.h"
#include "remote/codes.h"
#include "remote/discovery/scan.h"
#include "remote/store/store.h"
#include "remote/wire/text.h"

namespace orvo::remote::client {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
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

asio::awaitable<Result<ordered_json>> devices_discover(App& app, core::Args) {
    CO_TRY_ASSIGN(auto state, remote_state(app));
    auto discovering = discovery::discover_devices(std::move(state));
    co_return co_await std::move(discovering);
}

asio::awaitable<Result<ordered_json>> device_pair(App& app, core::Args args) {
    CO_TRY_ASSIGN(auto address, args.required<std::string>("address"));
    CO_TRY_ASSIGN(auto code, args.required<std::string>("code"));
    CO_TRY_ASSIGN(auto state, remote_state(app));
    auto pairing = pair(std::move(state), std::move(address), std::move(code));
    CO_TRY_ASSIGN(auto device, co_await std::move(pairing));
    co_return store::to_json(device);
}

asio::awaitable<Result<ordered_json>> device_test(App& app, core::Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("id"));
    CO_TRY_ASSIGN(auto state, remote_state(app));
    auto refreshing = refresh_device_info(std::move(state), std::move(id));
    CO_TRY_ASSIGN(auto info, co_await std::move(refreshing));
    co_return ordered_json(info);
}

// Control characters (C0, DEL and C1) removed, at most 64 characters kept.
std::string monitor_name(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        if ((c & 0xC0) != 0x80 && ++chars > 64) break;
        out.push_back(text[i]);
    }
    return out;
}

std::optional<MonitorDesc> parse_monitor(nlohmann::json const& e, std::size_t position) {
    if (!e.is_object()) return std::nullopt;
    auto size = [&](char const* key) -> std::optional<std::uint32_t> {
        auto it = e.find(key);
        if (it == e.end() || !it->is_number_integer()) return std::nullopt;
        auto v = it->get<std::int64_t>();
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > 100'000) return std::nullopt;
        if (v < 1 || v > 100'000) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    };
    auto width = size("width"), height = size("height");
    if (!width || !height) return std::nullopt;
    auto coordinate = [&](char const* key) -> std::int32_t {
        auto it = e.find(key);
        if (it == e.end() || !it->is_number_integer()) return 0;
        if (it->is_number_unsigned()) return static_cast<std::int32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1'000'000));
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(it->get<std::int64_t>(), -1'000'000, 1'000'000));
    };
    MonitorDesc m;
    auto index = e.find("index");
    if (index != e.end() && index->is_number_integer() && (index->is_number_unsigned() || index->get<std::int64_t>() >= 0))
        m.index = static_cast<std::uint32_t>(std::min<std::uint64_t>(index->get<std::uint64_t>(), 1024));
    else
        m.index = static_cast<std::uint32_t>(position);
    if (auto name = e.find("name"); name != e.end() && name->is_string()) m.name = monitor_name(name->get_ref<std::string const&>());
    m.x = coordinate("x");
    m.y = coordinate("y");
    m.width = *width;
    m.height = *height;
    auto scale = e.find("scaleFactor");
    if (scale == e.end()) scale = e.find("scale");
    if (scale != e.end() && scale->is_number()) {
        auto v = scale->get<double>();
        if (v > 0 && v <= 16) m.scale_factor = static_cast<float>(v);
    }
    auto primary = e.find("primary");
    m.primary = primary != e.end() && primary->is_boolean() ? primary->get<bool>() : position == 0;
    return m;
}

std::optional<std::string> os_text(nlohmann::json const& info) {
    if (!info.is_object()) return std::nullopt;
    for (char const* key : {"os", "osVersion", "osName", "platform"})
        if (auto it = info.find(key); it != info.end() && it->is_string())
            return wire::clean_name(it->get_ref<std::string const&>());
    return std::nullopt;
}

asio::awaitable<Result<ordered_json>> device_remove(App& app, core::Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("id"));
    CO_TRY_ASSIGN(auto state, remote_state(app));
    auto removing = remove_device(std::move(state), std::move(id));
    CO_TRY(co_await std::move(removing));
    co_return ordered_json();
}

// Sends `unpair` and waits 3 s for any answer; true when the PC answered.
asio::awaitable<bool> tell_unpaired(DeviceConnection& connection) {
    auto asking = exchange_within(connection, {.id = connection.next_id++, .unpair = true}, std::chrono::seconds(3));
    auto answer = co_await std::move(asking);
    co_return answer.has_value();
}

asio::awaitable<bool> tell_on_new_session(RemoteState& state, PairedDevice device) {
    auto key = load_device_key(state, device);
    if (!key) co_return false;
    auto resolving = resolve_address(device.address);
    auto address = co_await std::move(resolving);
    if (!address) co_return false;
    auto opening = open_session(state, device, *address, *key);
    auto limit = core::async::sleep_for(std::chrono::seconds(4));
    auto race = std::move(opening) || std::move(limit);
    auto raced = co_await std::move(race);
    if (raced.index() != 0 || !std::get<0>(raced)) co_return false;
    auto connection = std::move(std::get<0>(raced)).release_value();
    auto telling = tell_unpaired(connection);
    auto told = co_await std::move(telling);
    boost::system::error_code ignored;
    connection.socket.close(ignored);
    co_return told;
}

}  // namespace

asio::awaitable<Result<void>> remove_device(std::shared_ptr<RemoteState> state, std::string id) {
    CO_TRY_ASSIGN(auto device, find_device(*state, id));
    auto finding = connection_slot(*state, id);
    auto slot = co_await std::move(finding);
    auto taking = slot->lock->wait();
    co_await std::move(taking);
    {
        struct Release {
            std::shared_ptr<ConnectionSlot> slot;
            ~Release() { slot->lock->notify(); }
        } release{slot};
        bool told = false;
        if (slot->connection) {
            auto telling = tell_unpaired(*slot->connection);
            told = co_await std::move(telling);
        }
        if (slot->connection) {
            boost::system::error_code ignored;
            slot->connection->socket.close(ignored);
            slot->connection.reset();
        }
        if (!told) {
            auto telling = tell_on_new_session(*state, device);
            told = co_await std::move(telling);
        }
        if (!told) log::info(client_log_target, "couldn't tell {} it was removed", device.name);
        state->change_devices([&](auto& list) { std::erase_if(list, [&](PairedDevice const& d) { return d.id == id; }); });
        state->save_devices(Notify::Yes);
        if (auto deleted = store::delete_key(*state, device_key_name(id)); !deleted)
            log::warn(client_log_target, "couldn't delete the key of {}: {}", device.name, deleted.error().text());
    }
    auto forgetting = state->call([&](AgentBook& book) { book.connection_slots.erase(id); });
    co_await std::move(forgetting);
    co_return Result<void>{};
}

std::optional<std::vector<MonitorDesc>> monitors_from_value(nlohmann::json const& value) {
    nlohmann::json const* list = nullptr;
    if (value.is_array()) list = &value;
    else if (value.is_object())
        if (auto it = value.find("monitors"); it != value.end() && it->is_array()) list = &*it;
    if (!list) return std::nullopt;
    std::vector<MonitorDesc> out;
    for (std::size_t i = 0; i < list->size() && out.size() < 16; ++i)
        if (auto m = parse_monitor((*list)[i], i)) out.push_back(std::move(*m));
    if (!list->empty() && out.empty()) return std::nullopt;
    return out;
}

asio::awaitable<Result<nlohmann::json>> refresh_device_info(std::shared_ptr<RemoteState> state, std::string id) {
    auto asking = request(state, id, system::ops::SystemOp{.op = system::ops::Op::Info});
    CO_TRY_ASSIGN(auto info, co_await std::move(asking));
    auto monitors = monitors_from_value(info);
    if (!monitors) {
        auto listing = request(state, id, system::ops::SystemOp{.op = system::ops::Op::ListMonitors});
        if (auto listed = co_await std::move(listing)) monitors = monitors_from_value(*listed);
    }
    auto os = os_text(info);
    auto found = state->change_devices([&](auto& list) {
        bool found = false;
        for (auto& d : list) {
            if (d.id != id) continue;
            found = true;
            if (monitors) d.monitors = *monitors;
            if (os) d.os = *os;
        }
        return found;
    });
    if (found) state->save_devices(Notify::Yes);
    co_return info;
}

Result<PairedDevice> rename_device(RemoteState& state, std::string_view id, std::string_view wanted) {
    auto trimmed = unicode::trim(wanted);
    if (trimmed.empty()) return AppError::coded(orvo::codes::invalid_input, "Give the PC a name.");
    auto name = wire::clean_name(trimmed);
    TRY(find_device(state, id));
    auto changed = state.change_devices([&](auto& list) {
        bool changed = false;
        for (auto& d : list)
            if (d.id == id) d.name = name, changed = true;
        return changed;
    });
    if (changed) state.save_devices(Notify::Yes);
    return find_device(state, id);
}

void register_commands(core::Dispatcher& dispatcher) {
    // Without remote control there are no paired PCs to list, which is an answer rather than a failure.
    dispatcher.add_ordered("devices_list", [](App& app, core::Args&) -> Result<ordered_json> {
        auto state = remote_state(app);
        if (!state) return ordered_json::array();
        return store::devices_json(paired_devices(**state));
    });
    core::add_ordered_coroutine(dispatcher, "devices_discover", devices_discover);
    core::add_ordered_coroutine(dispatcher, "device_pair", device_pair);
    core::add_ordered_coroutine(dispatcher, "device_test", device_test);
    core::add_ordered_coroutine(dispatcher, "device_rename", device_rename);
    core::add_ordered_coroutine(dispatcher, "device_remove", device_remove);
    core::add_ordered_coroutine(dispatcher, "device_screenshot", device_screenshot);
}

}  // namespace orvo::remote::client
