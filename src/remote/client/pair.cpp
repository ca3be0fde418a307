// Pairing with another PC by its six-digit code: the exchange, then the key and the record stored and
// the PC's information read.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "core/async/event.h"
#include "core/async/sleep.h"
#include "remote/client/client.h"
#include "remote/client/commands.h"
#include "remote/codes.h"
#include "remote/discovery/scan.h"
#include "remote/store/store.h"
#include "remote/transport/handshake.h"

namespace orvo::remote::client {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

AppError unreachable(std::string_view address) {
    return AppError::coded("unreachable",
                           fmt::format("Couldn't reach {}. Make sure Orvo is open on that PC with “Let another Orvo "
                                       "control this PC” on, and that the firewall allowed Orvo on private networks.",
                                       address));
}

AppError pair_self() { return AppError::coded("pair_self", "That's this PC — pair with your other PC instead."); }

AppError pairing_error(TransportError const& error, std::string_view address) {
    if (error.kind() == TransportError::Kind::Remote) {
        auto const& code = error.code();
        if (code == remote::codes::same_pc) return pair_self();
        if (code == remote::codes::version) return AppError::coded("device_version", error.message());
        for (char const* passed : {"wrong_code", "pairing_closed", "pairing_expired", "pairing_locked"})
            if (code == passed) return AppError::coded(passed, error.message());
        return AppError::coded("pair_failed", error.message());
    }
    if (transport::is_disconnect(error)) return unreachable(address);
    return AppError::coded("pair_failed", fmt::format("Pairing failed: {}", error.text()));
}

// The new record takes the owner's name, displays and system of an earlier pairing with the same PC.
void store_record(RemoteState& state, PairedDevice record) {
    state.change_devices([&](auto& list) {
        auto earlier = std::find_if(list.begin(), list.end(), [&](PairedDevice const& d) { return d.id == record.id; });
        if (earlier == list.end()) {
            list.push_back(std::move(record));
        } else {
            record.name = earlier->name;
            if (record.monitors.empty()) record.monitors = earlier->monitors;
            if (!record.os) record.os = earlier->os;
            *earlier = std::move(record);
        }
    });
    state.save_devices(Notify::Yes);
}

asio::awaitable<TransportResult<transport::PairedAgent>> exchange(tcp::socket& socket,
                                                                  std::shared_ptr<RemoteState> state, std::string code,
                                                                  bool& replied) {
    auto pairing = transport::pair_as_controller(socket, *state, code, &replied);
    co_return co_await std::move(pairing);
}

// The PC took the connection and closed it before it answered: it is there, busy with others.
// With `own`, it was this PC's address it turned away.
AppError busy(std::string_view address, bool own) {
    return AppError::coded("device_busy", own ? own_address_busy_text(address) : busy_text(address));
}

}  // namespace

std::optional<std::string> pairing_digits(std::string_view code) {
    std::string digits;
    for (char c : code)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.size() != 6) return std::nullopt;
    return digits;
}

asio::awaitable<void> forget_session(RemoteState& state, std::string device_id) {
    auto forgetting = state.call([&](AgentBook& book) { book.connection_slots.erase(device_id); });
    co_await std::move(forgetting);
}

asio::awaitable<Result<PairedDevice>> pair(std::shared_ptr<RemoteState> state, std::string address, std::string code) {
    auto digits = pairing_digits(code);
    if (!digits) co_return AppError::coded("invalid_code", "Enter the 6-digit code shown on the other PC.");
    auto typed = unicode::trim(address);
    auto resolving = resolve_address(address);
    CO_TRY_ASSIGN(auto endpoint, co_await std::move(resolving));

    // A connection the PC closes before it answers has tested no code: pairing connects again, within the
    // exchange's time, as often as the PC turns it away.
    auto until = std::chrono::steady_clock::now() + state->timings_.pair_limit;
    bool tried_again = false;
    bool own = false;
    std::optional<transport::PairedAgent> outcome;
    while (!outcome) {
        tcp::socket socket(co_await asio::this_coro::executor);
        auto connecting = socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
        auto connect_limit = core::async::sleep_for(std::chrono::seconds(4));
        auto connect_race = std::move(connecting) || std::move(connect_limit);
        auto connected = co_await std::move(connect_race);
        if (connected.index() != 0 || std::get<0>(std::get<0>(connected)))
            co_return tried_again ? busy(typed, own) : unreachable(typed);
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);

        bool replied = false;
        auto exchanging = exchange(socket, state, *digits, replied);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        auto limit = core::async::sleep_for(std::max(left, std::chrono::milliseconds(0)));
        auto race = std::move(exchanging) || std::move(limit);
        auto raced = co_await std::move(race);
        socket.close(ignored);
        if (raced.index() != 0) {
            if (tried_again) co_return busy(typed, own);
            co_return AppError::coded("pair_timeout", "The other PC didn't answer in time. Try again.");
        }
        auto exchanged = std::move(std::get<0>(raced));
        if (exchanged) {
            outcome.emplace(std::move(exchanged).release_value());
            break;
        }
        own = exchanged.error().is_remote(remote::codes::address_busy);
        bool away = own || (!replied && transport::is_disconnect(exchanged.error()));
        if (!away) co_return pairing_error(exchanged.error(), typed);
        if (std::chrono::steady_clock::now() >= until) co_return busy(typed, own);
        if (!tried_again) log::info(client_log_target, "{} ({})", busy(typed, own).text(), exchanged.error().text());
        tried_again = true;
        auto pause = core::async::sleep_for(turned_away_pause);
        co_await std::move(pause);
    }
    auto paired = std::move(*outcome);
    if (paired.agent_id == state->identity_id_) co_return pair_self();

    if (auto saved = store::write_key(*state, device_key_name(paired.agent_id), paired.key); !saved)
        co_return AppError::coded("keychain", fmt::format("Couldn't save the pairing key in the system keyring: {}",
                                                          saved.error().text()));
    paired.key = transport::Key32();
    auto now = store::now_text();
    store_record(*state, PairedDevice{.id = paired.agent_id,
                                      .name = paired.agent_name,
                                      .address = discovery::socket_address_text(endpoint.address(), endpoint.port()),
                                      .online = true,
                                      .last_seen = now,
                                      .paired_at = now});
    auto forgetting = forget_session(*state, paired.agent_id);
    co_await std::move(forgetting);
    auto refreshing = refresh_device_info(state, paired.agent_id);
    if (auto refreshed = co_await std::move(refreshing); !refreshed)
        log::warn(client_log_target, "paired with {} but couldn't read its displays yet: {}", paired.agent_name,
                  refreshed.error().text());
    co_return find_device(*state, paired.agent_id);
}

}  // namespace orvo::remote::client
