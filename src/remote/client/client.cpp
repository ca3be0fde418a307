#include "remote/client/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "common/wipe.h"
#include "core/async/event.h"
#include "core/async/executor.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
#include "remote/codes.h"
#include "remote/discovery/scan.h"
#include "remote/store/store.h"
#include "remote/transport/handshake.h"
#include "remote/wire/system_op.h"
#include "remote/wire/text.h"
#include "system/ops/stop_token.h"

namespace orvo::remote::client {

// One request's stop and time limit as its slot's strand sees them. Only on that strand.
struct RequestControl {
    // The operation asked for, held here for the steps that run it.
    system::ops::SystemOp op;
    // The stop signal's value when the request was made: any other value stops it.
    std::uint64_t seen = 0;
    bool stopped = false;
    bool timed_out = false;
    // What the slower steps race; made once the request leaves the kept session.
    std::shared_ptr<core::async::Event> signal;
};

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

std::string offline_text(std::string_view name) {
    return fmt::format("{} is offline — is Orvo running there with “Let another Orvo control this PC” on?", name);
}

bool resendable(system::ops::Op op) { return wire::op_class(op) != wire::OpClass::Control; }

// Holds a slot's lock for the scope; given back however the scope ends.
struct SlotHeld {
    explicit SlotHeld(std::shared_ptr<ConnectionSlot> held) : slot(std::move(held)) {}
    SlotHeld(SlotHeld const&) = delete;
    SlotHeld& operator=(SlotHeld const&) = delete;
    ~SlotHeld() { slot->lock->notify(); }
    std::shared_ptr<ConnectionSlot> slot;
};

asio::awaitable<void> take(ConnectionSlot& slot) {
    auto waiting = slot.lock->wait();
    co_await std::move(waiting);
}

void close(std::optional<DeviceConnection>& connection) {
    if (connection) {
        boost::system::error_code ignored;
        connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
        connection->socket.close(ignored);
    }
    connection.reset();
}

// How stale a PC's "last seen" may get while requests keep being answered: it is stamped at most this
// often by them.
constexpr auto seen_stamp_every = std::chrono::seconds(1);

bool shown_online(RemoteState& state, std::string_view device_id) {
    return state.read_devices([&](auto const& list) {
        for (auto const& d : list)
            if (d.id == device_id) return d.online;
        return false;
    });
}

// The answer of a PC's session; the PC is online and was just seen. On the slot's strand.
Result<nlohmann::json> answered(RemoteState& state, std::string const& device_id, std::string_view name,
                                ConnectionSlot& slot, wire::Response response) {
    auto now = std::chrono::steady_clock::now();
    slot.connection->last_used = now;
    bool stamped_lately = slot.last_stamped && now - *slot.last_stamped < seen_stamp_every;
    if (!stamped_lately || !shown_online(state, device_id)) {
        set_online(state, device_id, true);
        slot.last_stamped = now;
    }
    return response_result(name, std::move(response));
}

// A paired PC's name, or the same refusal `find_device` gives.
Result<std::string> device_name(RemoteState& state, std::string_view device_id) {
    auto name = state.read_devices([&](auto const& list) -> std::optional<std::string> {
        for (auto const& d : list)
            if (d.id == device_id) return d.name;
        return std::nullopt;
    });
    if (name) return std::move(*name);
    return find_device(state, device_id).error();
}

void save_moved_address(RemoteState& state, PairedDevice const& device, std::string const& now_at) {
    if (now_at == device.address) return;
    log::info(client_log_target, "{} moved from {} to {}", device.name, device.address, now_at);
    state.change_devices([&](auto& list) {
        for (auto& d : list)
            if (d.id == device.id) d.address = now_at;
    });
    state.save_devices(Notify::Yes);
}

// Looks for the PC on the local network when it is not at its stored address (`tried`, when that could
// be resolved) and opens a session at the first address its agent answers from. A refusal met on the
// way is kept in `refusal` when none is kept yet.
asio::awaitable<std::optional<DeviceConnection>> search_network(std::shared_ptr<RemoteState> state,
                                                                PairedDevice device, std::optional<tcp::endpoint> tried,
                                                                transport::Key32 key,
                                                                std::optional<TransportError>& refusal) {
    auto began = std::chrono::steady_clock::now();
    auto scanning = discovery::scan(state, state->timings_.search_listen, {device.address});
    auto found = co_await std::move(scanning);
    for (auto const& agent : found) {
        if (agent.id != device.id) continue;
        tcp::endpoint at(agent.ip, agent.port);
        if (tried && at == *tried) continue;
        if (std::chrono::steady_clock::now() - began > std::chrono::seconds(15)) break;
        auto text = discovery::socket_address_text(agent.ip, agent.port);
        auto opening = open_session(*state, device, at, key);
        auto session = co_await std::move(opening);
        if (!session) {
            log::info(client_log_target, "{} wasn't at {} after all: {}", device.name, text, session.error().text());
            auto const& error = session.error();
            if (!refusal && error.kind() == TransportError::Kind::Remote &&
                error.code() != remote::codes::wrong_agent && error.code() != remote::codes::auth_failed)
                refusal = error;
            continue;
        }
        save_moved_address(*state, device, text);
        co_return std::move(session).release_value();
    }
    co_return std::nullopt;
}

// Sends the request written in the session's `request_text` and reads the response to request `id`, with
// no limit of its own.
asio::awaitable<TransportResult<wire::Response>> exchange_once(DeviceConnection& c, std::uint64_t id) {
    auto sent = transport::send_sealed_now(c.channel.send, c.socket, c.request_text);
    // What is typed on the PC travels in requests: the text does not stay behind in the kept buffer.
    wipe(c.request_text);
    CO_TRY_ASSIGN(auto whole, std::move(sent));
    if (!whole) {
        auto rest = transport::send_rest(c.channel.send, c.socket);
        CO_TRY(co_await std::move(rest));
    }
    // An answer to another request (one given up on) is passed over; the caller's limit bounds how many.
    for (;;) {
        auto reading = transport::open_in_place(c.channel.receive, c.socket);
        CO_TRY_ASSIGN(auto plain, co_await std::move(reading));
        auto response = wire::parse_response(plain);
        transport::release_opened(c.channel.receive);
        if (!response || response->id == id) co_return response;
    }
}

AppError stopped_error(std::string_view name) {
    return AppError::coded("control_stopped", fmt::format("Stopped — Orvo stopped controlling {}.", name));
}

// Ends the exchange `control` runs on the slot's session at once, if it is running one. On the strand.
void interrupt(ConnectionSlot& slot, RequestControl const& control) {
    if (slot.active != &control || !slot.connection) return;
    boost::system::error_code ignored;
    slot.connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
    slot.connection->socket.cancel(ignored);
}

// Stops every request on the slot made before the stop signal's latest advance. On the strand.
void stop_requests(ConnectionSlot& slot) {
    auto now = system::ops::stop_signal().value();
    for (auto* control : slot.requests) {
        if (control->stopped || control->seen == now) continue;
        control->stopped = true;
        if (control->signal) control->signal->set();
        interrupt(slot, *control);
    }
}

// Makes sure the slot's requests hear the next stop. A watch runs once, so the stop that ends it makes
// the next one while requests remain, and looks again for an advance it may have missed in between.
// On the strand.
void watch_stops(std::shared_ptr<ConnectionSlot> const& slot) {
    if (slot->stop_watch) return;
    auto& stops = system::ops::stop_signal();
    slot->stop_watch = stops.watch([held = std::weak_ptr(slot), strand = *slot->strand] {
        asio::post(strand, [held] {
            auto slot = held.lock();
            if (!slot) return;
            slot->stop_watch.reset();
            stop_requests(*slot);
            if (slot->requests.empty()) return;
            watch_stops(slot);
            stop_requests(*slot);
        });
    });
}

void unwatch_stops(ConnectionSlot& slot) {
    if (auto watch = std::exchange(slot.stop_watch, std::nullopt)) system::ops::stop_signal().unwatch(*watch);
}

// Withdraws the watch once no request is on the slot and its deadline timer has stopped looking. On the
// strand.
void unwatch_stops_when_idle(ConnectionSlot& slot) {
    if (slot.requests.empty() && !slot.timer_expiry) unwatch_stops(slot);
}

// How long the slot's deadline timer may wait past the last request: it looks again at least this often,
// so that it ends soon after the requests do and holds up nothing waiting for the context to run out of
// work, while a stream of requests re-arms it only this often.
constexpr auto deadline_look_every = std::chrono::milliseconds(100);

// Ends the active request's exchange once its deadline has passed. The timer waits for the deadline or
// the next look, whichever comes first, and stops once no request is active. On the strand.
void arm_deadline(std::shared_ptr<ConnectionSlot> const& slot) {
    auto& timer = *slot->deadline_timer;
    auto expiry = std::min(slot->deadline, std::chrono::steady_clock::now() + deadline_look_every);
    slot->timer_expiry = expiry;
    timer.expires_at(expiry);
    timer.async_wait([held = std::weak_ptr(slot)](boost::system::error_code ec) {
        auto slot = held.lock();
        if (ec || !slot) return;
        slot->timer_expiry.reset();
        if (!slot->active) return unwatch_stops_when_idle(*slot);
        if (std::chrono::steady_clock::now() < slot->deadline) return arm_deadline(slot);
        slot->active->timed_out = true;
        interrupt(*slot, *slot->active);
    });
}

// The request on the kept session, on the slot's strand with the slot held. None when the session broke
// in a way that lets the request be sent again on a fresh one; the session is closed then.
asio::awaitable<std::optional<Result<nlohmann::json>>> run_kept(RemoteState& state, std::string const& device_id,
                                                               std::string const& name, system::ops::SystemOp const& op,
                                                               std::shared_ptr<ConnectionSlot> slot,
                                                               std::shared_ptr<RequestControl> control) {
    auto limit = state.timings_.exchange_limit.value_or(wire::op_time_limit(op));
    auto& kept = *slot->connection;
    // The limit ends the exchange from the strand instead of racing it: no task is spawned per request,
    // and the slot's timer is armed only when it is not waiting already for this deadline or before it.
    slot->deadline = std::chrono::steady_clock::now() + limit;
    if (!slot->deadline_timer) slot->deadline_timer.emplace(*slot->strand);
    if (!slot->timer_expiry || *slot->timer_expiry > slot->deadline) arm_deadline(slot);
    struct Active {
        ConnectionSlot& slot;
        ~Active() { slot.active = nullptr; }
    } active{*slot};
    slot->active = control.get();
    auto id = kept.next_id++;
    wire::render_request_into(kept.request_text, id, op);
    auto sending = exchange_once(kept, id);
    auto response = co_await std::move(sending);
    if (control->stopped) {
        close(slot->connection);
        co_return stopped_error(name);
    }
    if (response) co_return answered(state, device_id, name, *slot, std::move(*response));
    close(slot->connection);
    auto error = control->timed_out ? TransportError::timed_out() : response.error();
    if (!transport::is_disconnect(error) && !resendable(op.op)) {
        if (error.kind() == TransportError::Kind::TimedOut)
            co_return AppError::coded("device_timeout",
                                      fmt::format("{} didn't answer in time. The action may or may not have happened.",
                                                  name));
        co_return device_error(name, error);
    }
    log::info(client_log_target, "connection to {} dropped ({}); reconnecting", name, error.text());
    co_return std::nullopt;
}

// The request on a fresh session, with the slot held and no session kept. A session lost before its first
// answer (the agent closed it right after its Ready, as a busy agent may) is lost like a kept one: the
// request is sent once more on another before the PC counts as offline.
asio::awaitable<Result<nlohmann::json>> run_fresh(std::shared_ptr<RemoteState> state, std::string device_id,
                                                  system::ops::SystemOp op, std::shared_ptr<ConnectionSlot> slot,
                                                  bool again = false) {
    auto limit = state->timings_.exchange_limit.value_or(wire::op_time_limit(op));
    CO_TRY_ASSIGN(auto device, find_device(*state, device_id));
    CO_TRY_ASSIGN(auto key, load_device_key(*state, device));
    auto resolving = resolve_address(device.address);
    auto address = co_await std::move(resolving);
    std::optional<TransportError> refusal;
    std::optional<DeviceConnection> opened;
    if (address) {
        auto opening = open_session(*state, device, *address, key);
        auto session = co_await std::move(opening);
        // A connection the PC took and then closed before the session opened (the agent may be busy turning
        // strangers away) says nothing about the PC or the pairing: it is opened again at the same address,
        // for as long as the operation may take, before anything else is tried.
        auto until = std::chrono::steady_clock::now() + limit;
        bool tried_again = false;
        while (!session && turned_away(session.error()) && std::chrono::steady_clock::now() < until) {
            if (!tried_again)
                log::info(client_log_target, "{} ({})", busy_text(device.name), session.error().text());
            tried_again = true;
            auto pause = core::async::sleep_for(turned_away_pause);
            co_await std::move(pause);
            auto reopening = open_session(*state, device, *address, key);
            session = co_await std::move(reopening);
        }
        if (!session && tried_again && turned_away(session.error()))
            co_return session.error().is_remote(remote::codes::address_busy)
                ? device_error(device, session.error())
                : AppError::coded("device_busy", busy_text(device.name));
        if (session) {
            opened.emplace(std::move(session).release_value());
        } else {
            log::info(client_log_target, "{} not reachable at {}: {}; looking for it on the network", device.name,
                      device.address, session.error().text());
            if (session.error().kind() == TransportError::Kind::Remote &&
                session.error().code() != remote::codes::wrong_agent)
                refusal = session.error();
        }
    }
    if (!opened) {
        auto searching = search_network(state, device, address ? std::optional(*address) : std::nullopt, key, refusal);
        opened = co_await std::move(searching);
    }
    if (!opened) {
        if (refusal) co_return device_error(device, *refusal);
        set_online(*state, device.id, false);
        co_return AppError::coded("device_offline", offline_text(device.name));
    }
    slot->connection = std::move(opened);
    auto& fresh = *slot->connection;
    std::optional<system::ops::SystemOp> kept_op;
    if (!again) kept_op = op;
    auto sending = exchange_within(fresh, {.id = fresh.next_id++, .op = std::move(op)}, limit);
    auto response = co_await std::move(sending);
    if (response) co_return answered(*state, device.id, device.name, *slot, std::move(*response));
    close(slot->connection);
    if (kept_op && transport::is_disconnect(response.error())) {
        log::info(client_log_target, "connection to {} dropped right after it opened ({}); reconnecting", device.name,
                  response.error().text());
        auto reopening = run_fresh(state, std::move(device_id), std::move(*kept_op), slot, true);
        co_return co_await std::move(reopening);
    }
    if (response.error().kind() == TransportError::Kind::TimedOut)
        co_return AppError::coded("device_timeout", fmt::format("{} didn't answer in time.", device.name));
    co_return device_error(device, response.error());
}

// Steps of one request once it waits for the slot: the kept session, then a fresh one.
asio::awaitable<Result<nlohmann::json>> run_held(std::shared_ptr<RemoteState> state, std::string device_id,
                                                 std::shared_ptr<ConnectionSlot> slot,
                                                 std::shared_ptr<RequestControl> control) {
    auto const& op = control->op;
    auto taking = take(*slot);
    co_await std::move(taking);
    SlotHeld held{slot};
    CO_TRY_ASSIGN(auto name, device_name(*state, device_id));
    if (slot->connection) {
        auto keeping = run_kept(*state, device_id, name, op, slot, control);
        auto kept = co_await std::move(keeping);
        if (kept) co_return std::move(*kept);
    }
    auto opening = run_fresh(state, std::move(device_id), std::move(control->op), slot);
    co_return co_await std::move(opening);
}

// The whole request on the slot's strand. A request that finds the slot free and its session kept waits
// on that session alone; anything slower races the stop. Always answers; optional only for the spawn.
asio::awaitable<std::optional<Result<nlohmann::json>>> serve_request(std::shared_ptr<RemoteState> state,
                                                                    std::string device_id,
                                                                    std::shared_ptr<ConnectionSlot> slot,
                                                                    std::shared_ptr<RequestControl> control) {
    auto const& op = control->op;
    // The request hears a stop through the slot's watch from here until it answers.
    struct Registered {
        ConnectionSlot& slot;
        RequestControl* control;
        ~Registered() {
            std::erase(slot.requests, control);
            unwatch_stops_when_idle(slot);
        }
    } registered{*slot, control.get()};
    slot->requests.push_back(control.get());
    watch_stops(slot);
    if (system::ops::stop_signal().value() != control->seen) control->stopped = true;
    CO_TRY_ASSIGN(auto name, device_name(*state, device_id));
    std::optional<SlotHeld> held;
    if (!control->stopped && slot->lock->try_take()) {
        held.emplace(slot);
        if (slot->connection) {
            auto keeping = run_kept(*state, device_id, name, op, slot, control);
            auto kept = co_await std::move(keeping);
            if (kept) co_return std::move(*kept);
        }
    }
    control->signal = std::make_shared<core::async::Event>();
    if (control->stopped) control->signal->set();
    auto stop = control->signal;
    std::optional<Result<nlohmann::json>> done;
    if (held) {
        auto work = run_fresh(state, device_id, std::move(control->op), slot);
        auto race = stop->wait() || std::move(work);
        auto raced = co_await std::move(race);
        if (raced.index() == 1) done.emplace(std::move(std::get<1>(raced)));
    } else {
        auto work = run_held(state, device_id, slot, control);
        auto race = stop->wait() || std::move(work);
        auto raced = co_await std::move(race);
        if (raced.index() == 1) done.emplace(std::move(std::get<1>(raced)));
    }
    if (done) co_return std::move(*done);
    if (!held) {
        auto taking = take(*slot);
        co_await std::move(taking);
        held.emplace(slot);
    }
    close(slot->connection);
    co_return stopped_error(name);
}

}  // namespace

Result<PairedDevice> find_device(RemoteState& state, std::string_view device_id) {
    auto found = state.read_devices([&](auto const& list) -> std::optional<PairedDevice> {
        for (auto const& d : list)
            if (d.id == device_id) return d;
        return std::nullopt;
    });
    if (found) return std::move(*found);
    return AppError::coded("device_not_found", "That PC isn't paired with this Orvo.");
}

asio::awaitable<std::shared_ptr<ConnectionSlot>> connection_slot(RemoteState& state, std::string device_id,
                                                                 std::optional<asio::any_io_executor> executor) {
    if (auto known = state.published_slot(device_id); known && (known->strand || !executor)) co_return known;
    auto finding = state.call([&](AgentBook& book) {
        auto& slot = book.connection_slots[device_id];
        if (!slot) slot = std::make_shared<ConnectionSlot>();
        if (executor && !slot->strand) slot->strand.emplace(core::async::make_strand(*executor));
        return slot;
    });
    co_return co_await std::move(finding);
}

void set_online(RemoteState& state, std::string_view device_id, bool online) {
    auto changed = state.change_devices([&](auto& list) {
        bool changed = false;
        for (auto& d : list) {
            if (d.id != device_id) continue;
            if (online) d.last_seen = store::now_text();
            changed = d.online != online;
            d.online = online;
        }
        return changed;
    });
    if (changed) state.save_devices(Notify::Yes);
}

Result<nlohmann::json> response_result(std::string_view name, wire::Response response) {
    if (response.ok) return response.result ? std::move(*response.result) : nlohmann::json();
    if (!response.error) return AppError::coded("remote_error", fmt::format("On {}: Something went wrong.", name));
    static constexpr std::string_view passed[] = {
        "busy",          "timeout",         "stopped",          "not_found",         "not_paired",
        "unsupported",   "input_failed",    "invalid_input",    "screen_disabled",   "invalid_request",
        "control_stopped", "control_disabled", "screenshot_failed", "permission_denied"};
    auto const& code = response.error->code;
    bool known = std::find(std::begin(passed), std::end(passed), code) != std::end(passed);
    auto message = wire::clean_text(response.error->message, 2000);
    if (message.empty()) message = "Something went wrong.";
    return AppError::coded(known ? code : "remote_error", fmt::format("On {}: {}", name, message));
}

std::string busy_text(std::string_view name) {
    return fmt::format("{} is busy turning other connections away; try again in a moment", name);
}

std::string own_address_busy_text(std::string_view name) {
    return fmt::format("{} is turning away the connections from this PC's address; try again in a moment", name);
}

bool turned_away(TransportError const& error) {
    return transport::is_disconnect(error) || error.is_remote(remote::codes::address_busy);
}

AppError device_error(PairedDevice const& device, TransportError const& error) { return device_error(device.name, error); }

AppError device_error(std::string_view name, TransportError const& error) {
    using Kind = TransportError::Kind;
    switch (error.kind()) {
    case Kind::Closed:
    case Kind::TimedOut:
    case Kind::Io: return AppError::coded("device_offline", offline_text(name));
    case Kind::Channel:
    case Kind::Unexpected:
        return AppError::coded("device_protocol",
                               fmt::format("{} answered unexpectedly ({}). Try again.", name, error.text()));
    case Kind::Remote: break;
    }
    auto const& code = error.code();
    if (code == remote::codes::version) return AppError::coded("device_version", error.message());
    if (code == remote::codes::not_paired)
        return AppError::coded("device_unpaired",
                               fmt::format("{} doesn't recognise this Orvo anymore. Remove it in Settings → Devices "
                                           "and pair again.",
                                           name));
    if (code == remote::codes::auth_failed)
        return AppError::coded("device_auth_failed",
                               fmt::format("Couldn't verify {} — the pairing is out of date. Remove it in Settings → "
                                           "Devices and pair again.",
                                           name));
    if (code == remote::codes::wrong_agent) return AppError::coded("device_offline", offline_text(name));
    if (code == remote::codes::address_busy) return AppError::coded("device_busy", own_address_busy_text(name));
    if (code == remote::codes::keyring_locked)
        return AppError::coded("device_keyring_locked",
                               fmt::format("The keyring on {0} is locked, so {0} can't check this PC's pairing. Unlock "
                                           "it on {0}, then try again.",
                                           name));
    return AppError::coded("remote_error", fmt::format("{}: {}", name, error.message()));
}

asio::awaitable<Result<tcp::endpoint>> resolve_address(std::string_view text) {
    auto trimmed = unicode::trim(text);
    if (trimmed.empty()) co_return AppError::coded("invalid_address", "Enter the other PC's address, like 192.168.1.20.");
    auto not_found = [&] {
        return AppError::coded("invalid_address",
                               fmt::format("Couldn't find a PC called “{}” on your network. Try its IP address.", trimmed));
    };
    boost::system::error_code ec;
    if (auto bare = asio::ip::make_address(trimmed, ec); !ec) co_return tcp::endpoint(bare, default_agent_port);
    // address:port, or [v6]:port
    auto colon = trimmed.rfind(':');
    std::string host = trimmed, port = std::to_string(default_agent_port);
    if (colon != std::string::npos) {
        auto digits = trimmed.substr(colon + 1);
        if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
        bool numeric = !digits.empty() && digits.size() <= 5 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       std::stoul(digits) <= 65535;
        if (numeric) {
            host = trimmed.substr(0, colon);
            port = digits;
        }
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (auto literal = asio::ip::make_address(host, ec); !ec)
        co_return tcp::endpoint(literal, static_cast<std::uint16_t>(std::stoul(port)));
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto resolving = resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
    auto limit = core::async::sleep_for(std::chrono::seconds(3));
    auto race = std::move(resolving) || std::move(limit);
    auto raced = co_await std::move(race);
    if (raced.index() != 0) co_return not_found();
    auto [error, results] = std::get<0>(raced);
    if (error || results.empty()) co_return not_found();
    for (auto const& entry : results)
        if (entry.endpoint().address().is_v4()) co_return entry.endpoint();
    co_return results.begin()->endpoint();
}

Result<transport::Key32> load_device_key(RemoteState& state, PairedDevice const& device) {
    auto key = store::read_key(state, device_key_name(device.id));
    if (!key)
        return AppError::coded("keychain", fmt::format("Couldn't read the key for {} from the system keyring: {}",
                                                       device.name, key.error().text()));
    if (!*key)
        return AppError::coded("device_key_missing",
                               fmt::format("The pairing key for {} is missing. Remove it in Settings → Devices and pair "
                                           "again.",
                                           device.name));
    return **key;
}

asio::awaitable<TransportResult<DeviceConnection>> open_session(RemoteState& state, PairedDevice const& device,
                                                                tcp::endpoint address, transport::Key32 key) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto connecting = socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
    auto connect_limit = core::async::sleep_for(std::chrono::seconds(4));
    auto connect_race = std::move(connecting) || std::move(connect_limit);
    auto connected = co_await std::move(connect_race);
    if (connected.index() != 0) co_return TransportError::timed_out();
    if (auto [ec] = std::get<0>(connected); ec) co_return TransportError::io(ec);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto handshake = transport::open_session_as_controller(socket, state, device.id, key);
    auto handshake_limit = core::async::sleep_for(std::chrono::seconds(8));
    auto handshake_race = std::move(handshake) || std::move(handshake_limit);
    auto raced = co_await std::move(handshake_race);
    if (raced.index() != 0) co_return TransportError::timed_out();
    auto opened = std::move(std::get<0>(raced));
    if (!opened) co_return opened.error();
    co_return DeviceConnection{std::move(socket), std::move(opened->channel), 1, std::chrono::steady_clock::now()};
}

asio::awaitable<TransportResult<wire::Response>> exchange_within(DeviceConnection& connection, wire::Request request,
                                                                 std::chrono::milliseconds limit) {
    wire::render_request_into(connection.request_text, request);
    auto exchanging = exchange_once(connection, request.id);
    auto timer = core::async::sleep_for(limit);
    auto race = std::move(exchanging) || std::move(timer);
    auto raced = co_await std::move(race);
    if (raced.index() != 0) co_return TransportError::timed_out();
    co_return std::move(std::get<0>(raced));
}

asio::awaitable<Result<nlohmann::json>> request(std::shared_ptr<RemoteState> state, std::string device_id,
                                                system::ops::SystemOp op) {
    auto finding = connection_slot(*state, device_id, co_await asio::this_coro::executor);
    auto slot = co_await std::move(finding);
    auto strand = *slot->strand;
    // A stop made from now on reaches the request, through its slot's watch, on the slot's strand, where
    // everything it touches lives.
    auto control = std::make_shared<RequestControl>(RequestControl{std::move(op), system::ops::stop_signal().value()});
    auto serving = serve_request(std::move(state), std::move(device_id), slot, control);
    auto on_strand = core::async::spawn_awaited(strand, std::move(serving));
    auto answer = co_await std::move(on_strand);
    co_return std::move(*answer);
}

}  // namespace orvo::remote::client

namespace orvo::remote {

ConnectionSlot::~ConnectionSlot() { client::unwatch_stops(*this); }

}  // namespace orvo::remote
