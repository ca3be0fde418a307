// The presence refresh: which paired PCs can be reached, found through their kept sessions first and
// the LAN scan for the rest; idle sessions are closed here too.
#include "remote/client/presence.h"

#include <algorithm>
#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/event.h"
#include "core/async/sleep.h"
#include "remote/client/client.h"
#include "remote/discovery/scan.h"
#include "remote/store/store.h"

namespace orvo::remote::client {
namespace {

namespace asio = boost::asio;

std::shared_ptr<ConnectionSlot> existing_slot(RemoteState& state, std::string const& device_id) {
    return state.published_slot(device_id);
}

void close_session(ConnectionSlot& slot) {
    if (!slot.connection) return;
    boost::system::error_code ignored;
    slot.connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    slot.connection->socket.close(ignored);
    slot.connection.reset();
}

// Whether the PC behind this slot can be reached through it; the session is closed when it is idle
// too long or its ping fails. Never waits for the slot.
asio::awaitable<bool> check_session(RemoteState& state, std::shared_ptr<ConnectionSlot> slot) {
    if (!slot->lock->try_take()) co_return true;  // a request is running on it
    struct Release {
        std::shared_ptr<ConnectionSlot> slot;
        ~Release() { slot->lock->notify(); }
    } release{slot};
    if (!slot->connection) co_return false;
    auto& connection = *slot->connection;
    if (std::chrono::steady_clock::now() - connection.last_used > idle_session_limit) {
        close_session(*slot);
        co_return false;
    }
    auto pinging = exchange_within(connection, {.id = connection.next_id++, .ping = true}, state.timings_.ping_limit);
    auto answer = co_await std::move(pinging);
    if (answer && answer->pong) co_return true;
    close_session(*slot);
    co_return false;
}

}  // namespace

asio::awaitable<void> refresh_presence_once(std::shared_ptr<RemoteState> state) {
    auto snapshot = paired_devices(*state);
    if (snapshot.empty()) co_return;
    std::set<std::string> seen;
    for (auto const& device : snapshot) {
        auto slot = existing_slot(*state, device.id);
        if (!slot) continue;
        auto checking = check_session(*state, std::move(slot));
        if (co_await std::move(checking)) seen.insert(device.id);
    }
    std::vector<std::string> unseen;
    for (auto const& device : snapshot)
        if (!seen.count(device.id)) unseen.push_back(device.address);
    if (!unseen.empty()) {
        auto scanning = discovery::scan(state, state->timings_.presence_listen, std::move(unseen));
        auto found = co_await std::move(scanning);
        for (auto const& agent : found)
            if (std::any_of(snapshot.begin(), snapshot.end(), [&](PairedDevice const& d) { return d.id == agent.id; }))
                seen.insert(agent.id);
    }
    auto now = store::now_text();
    auto changed = state->change_devices([&](auto& list) {
        bool changed = false;
        for (auto& d : list) {
            bool reachable = seen.count(d.id) > 0;
            if (reachable) d.last_seen = now;
            changed = changed || d.online != reachable;
            d.online = reachable;
        }
        return changed;
    });
    auto last_save = state->last_devices_save();
    if (changed || std::chrono::steady_clock::now() - last_save > presence_save_interval)
        state->save_devices(changed ? Notify::Yes : Notify::No);
}

asio::awaitable<void> refresh_presence(std::shared_ptr<RemoteState> state) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        auto started = std::chrono::steady_clock::now();
        auto refreshing = refresh_presence_once(state);
        co_await std::move(refreshing);
        // A refresh that took longer than a period is not made up for: the next one follows a period later.
        auto next = std::max(started + state->timings_.presence_period, std::chrono::steady_clock::now());
        timer.expires_at(next);
        auto waiting = timer.async_wait(asio::use_awaitable);
        co_await std::move(waiting);
    }
}

}  // namespace orvo::remote::client
