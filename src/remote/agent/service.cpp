#include "remote/agent/service.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <tuple>
#include <variant>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "remote/agent/pairing.h"
#include "remote/agent/standing.h"
#include "core/async/event.h"
#include "core/async/executor.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
#include "remote/codes.h"
#include "remote/limits.h"
#include "remote/store/store.h"
#include "remote/discovery/responder.h"
#include "remote/transport/handshake.h"
#include "remote/wire/frame.h"
#include "remote/wire/messages.h"

namespace orvo::remote {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using asio::ip::udp;

namespace agent {
namespace {

std::string endpoint_text(tcp::endpoint const& e) {
    return e.address().is_v6() ? fmt::format("[{}]:{}", e.address().to_string(), e.port())
                               : fmt::format("{}:{}", e.address().to_string(), e.port());
}

// Gives the agent lock back however the apply ends.
struct LockHeld {
    std::shared_ptr<core::Wakeup> lock;
    ~LockHeld() { lock->notify(); }
};

// Binds with the retries a port still held by a program that is just ending gets.
template <class Socket, class Endpoint>
asio::awaitable<boost::system::error_code> bind_with_retries(Socket& socket, Endpoint endpoint, bool reuse,
                                                             Timings timings) {
    boost::system::error_code ec;
    for (int attempt = 0;; ++attempt) {
        ec = {};
        if (socket.is_open()) socket.close(ec);
        socket.open(endpoint.protocol(), ec);
        if (!ec && reuse) socket.set_option(typename Socket::reuse_address(true), ec);
        if (!ec) socket.bind(endpoint, ec);
        if (ec != asio::error::address_in_use || attempt >= timings.bind_retries) break;
        auto pause = core::async::sleep_for(timings.bind_retry);
        co_await std::move(pause);
    }
    if (ec) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    co_return ec;
}

// The handshake places: 3 per address, 8 in all, and 16 open connections including sessions; a
// controller's sessions are bounded too (`limits::max_sessions_per_controller`).
constexpr std::uint32_t handshakes_per_address = 3;
constexpr std::size_t handshakes_in_all = 8;
constexpr std::uint32_t open_connections_in_all = 16;
// From this many handshakes under way, new connections from a source with unproven ones behind it are
// dropped at random, the more often the fewer places are left, so such sources cannot fill the rest.
constexpr std::size_t early_drop_from = 4;
using limits::sources_on_record;

using Clock = std::chrono::steady_clock;

// The source a penalty is kept for: an IPv4 address (a mapped one as itself), or an IPv6 address's /64,
// since a host on the network can take any address of its own /64.
std::string source_of(asio::ip::address const& address) {
    if (address.is_v4()) return address.to_string();
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// Whether the source's new connections are refused at once. On the strand.
bool refused_now(AgentBook const& book, std::string const& source, Clock::time_point now) {
    auto it = book.penalties.find(source);
    return it != book.penalties.end() && now < it->second.refused_until;
}

// Whether the source has connections behind it that ended unproven. On the strand.
bool under_suspicion(AgentBook const& book, std::string const& source) {
    auto it = book.penalties.find(source);
    return it != book.penalties.end() && it->second.unproven > 0;
}

// What a connection from `address` (of `source`) has shown. A proof of a paired key (or a right pairing
// code) from that very address lately outweighs whatever its source's other connections did: a stranger
// can send any hello from any number of addresses, but cannot prove a key, so it cannot take this standing
// from another address, nor from another of the same IPv6 /64. On the strand.
Standing standing_of(AgentBook const& book, Timings const& timings, std::string const& address,
                     std::string const& source, Clock::time_point now) {
    if (auto it = book.proven_sources.find(address);
        it != book.proven_sources.end() && now - it->second.at < timings.standing_kept)
        return Standing::Proven;
    if (refused_now(book, source, now)) return Standing::Penalised;
    return under_suspicion(book, source) ? Standing::Suspect : Standing::Clean;
}

// A connection from `address` (of `source`) proved `controller`'s key: the source's record is cleared and
// the address has standing. On the strand.
void note_proven(AgentBook& book, std::string const& address, std::string const& source, std::string const& controller,
                 Clock::time_point now) {
    book.penalties.erase(source);
    note_proven_address(book, address, controller, now);
}

// A connection from `source` ended before it proved anything: the first such end is free, each later one
// refuses the source for twice as long as the one before, up to the most. On the strand.
void note_unproven(AgentBook& book, Timings const& timings, std::string const& source, Clock::time_point now) {
    auto& penalties = book.penalties;
    if (penalties.size() >= sources_on_record && !penalties.contains(source)) {
        std::erase_if(penalties, [&](auto const& entry) { return entry.second.refused_until <= now; });
        if (penalties.size() >= sources_on_record) {
            auto stalest = std::min_element(penalties.begin(), penalties.end(), [](auto const& a, auto const& b) {
                return a.second.last_unproven < b.second.last_unproven;
            });
            penalties.erase(stalest);
        }
    }
    auto& record = penalties[source];
    if (record.unproven > 0 && now - record.last_unproven > timings.penalty_forgotten) record = {};
    ++record.unproven;
    record.last_unproven = now;
    if (record.unproven < 2) return;
    auto doublings = std::min<std::uint32_t>(record.unproven - 2, 20);
    auto penalty = std::min<Clock::duration>(timings.penalty_first * (std::int64_t(1) << doublings), timings.penalty_most);
    record.refused_until = std::max(record.refused_until, now + penalty);
}

// Gives a handshake's place back: its entry and its address's count. Nothing when it was already given
// back. On the strand.
void release_place(AgentBook& book, std::uint64_t number) {
    auto& pending = book.pending_handshakes;
    auto entry = std::find_if(pending.begin(), pending.end(), [&](auto const& p) { return p.number == number; });
    if (entry == pending.end()) return;
    auto it = book.handshakes_by_address.find(entry->address);
    if (it != book.handshakes_by_address.end() && --it->second == 0) book.handshakes_by_address.erase(it);
    pending.erase(entry);
}

// One accepted connection's place in the agent's counts, given back when the task ends. Only what the
// source did counts against it: bytes that are not the protocol, a failed proof, a stall past a limit (the
// first hello's, the handshake's, or a place given up while the agent waited for its answer, which a
// controller sends at once). A connection lost, or closed by the agent while it was silent (its hello may
// have been on its way), does not.
struct ConnectionCounts {
    ConnectionCounts(std::shared_ptr<RemoteState> held, std::uint64_t place, std::string at, std::string from,
                     std::shared_ptr<core::async::Event> drop, std::shared_ptr<std::atomic<bool>> stall,
                     std::shared_ptr<PeerBytes> seen)
        : state(std::move(held)), number(place), address(std::move(at)), source(std::move(from)),
          dropped(std::move(drop)), stalled(std::move(stall)), peer(std::move(seen)) {}
    ConnectionCounts(ConnectionCounts const&) = delete;
    ConnectionCounts& operator=(ConnectionCounts const&) = delete;

    std::shared_ptr<RemoteState> state;
    std::uint64_t number;
    std::string address;
    std::string source;
    bool proven = false;
    bool against = false;
    // Set when a newer connection took this one's place before its handshake ended, with `stalled` set
    // first when the agent was waiting for its answer then.
    std::shared_ptr<core::async::Event> dropped;
    std::shared_ptr<std::atomic<bool>> stalled;
    // Marked here at once, so that a newcomer's choice never waits on the post below.
    std::shared_ptr<PeerBytes> peer;

    // The source did something a controller never does.
    void misbehaved() { against = true; }
    // The agent waits for the peer from now on, or (`working`) works on what the peer sent.
    void waiting(bool working = false) {
        if (working) peer->spoke = true;
        peer->working = working;
        auto since = working ? Clock::time_point::max() : Clock::now();
        state->post([number = number, since](AgentBook& book) {
            for (auto& p : book.pending_handshakes)
                if (p.number == number) {
                    p.waiting_since = since;
                    p.spoke = true;
                }
        });
    }
    // The connection's reader takes (true) the peer's bytes from the kernel, or waits (false) for the rest
    // of a message; the strand asks the kernel first and this second, so an answer is never missed between.
    void taking(bool now) { peer->working = now; }
    // The peer asked to pair: while the window takes codes, strangers' newcomers no longer take its place.
    void pairing() {
        state->post([number = number](AgentBook& book) {
            if (!accepts_codes(book.pairing)) return;
            for (auto& p : book.pending_handshakes)
                if (p.number == number) p.kept = true;
        });
    }
    // The handshake ended: with the controller whose key or code it proved when it opened a session or
    // paired, which clears its source's record and gives the address standing.
    void handshake_done(std::optional<std::string> controller) {
        proven = controller.has_value();
        state->post([number = number, controller = std::move(controller), address = address,
                     source = source](AgentBook& book) {
            release_place(book, number);
            if (controller) note_proven(book, address, source, *controller, Clock::now());
        });
    }
    ~ConnectionCounts() {
        state->post([number = number, source = against && !proven ? source : std::string(),
                     timings = state->timings_](AgentBook& book) {
            release_place(book, number);
            book.open_connections.erase(number);
            if (!source.empty()) note_unproven(book, timings, source, Clock::now());
        });
    }
};

// Why a connection got no place: its source is refused for a while, its address's own record or places
// keep it out, or every place is held by a handshake that may not be given up.
enum class Refused { No, Penalised, Address, Full };

// Tells a connection turned away for its own address why, with one write that never waits, so that its
// controller can tell its owner; the first hello the agent never read is left unread.
void tell_address_refused(tcp::socket& socket) {
    static auto const frame = [] {
        auto framed = wire::plain_frame(wire::render_hello(wire::Hello::error(codes::address_busy, codes::address_busy_message)));
        return framed ? *framed : std::string();
    }();
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(frame), ignored);
}

// The peer closed or reset the connection before it sent anything: asked of the kernel, without reading.
bool gone_without_a_word(tcp::socket& socket) {
    char byte = 0;
    auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// The peer's next message has come: the agent works on it, or the kernel holds it unread (its hello, or its
// answer to the agent's reply, on the way in). On the strand.
// The kernel is asked first: the connection's reader marks its work before it takes the bytes from there.
bool answered(PendingHandshake const& p) { return p.peer && (p.peer->unread() || p.peer->working); }
// The peer has said something: its hello was read. On the strand.
bool spoke(PendingHandshake const& p) { return p.spoke || (p.peer && p.peer->spoke); }

// Gives up a handshake's place for a newcomer: its task ends and its counts go. One that had spoken and
// kept the agent waiting for its answer stalled; one still silent, or one the agent worked on, did not.
// On the strand.
void displace(AgentBook& book, PendingHandshake const& entry) {
    auto given_up = entry;
    if (given_up.drop) given_up.drop(given_up.spoke && given_up.waiting_since != Clock::time_point::max());
    release_place(book, given_up.number);
    book.open_connections.erase(given_up.number);
}

// Takes a handshake place for a connection from `address` (of `source`), or refuses it, without any other
// work: a refusal costs the agent nothing but the accept, and for one refused for its own address's sake,
// one write.
//
// An address that proved a key lately (`Standing::Proven`) is never refused for its penalties, and its
// connections are kept: strangers' newcomers never take their places. When every place is taken, its
// newcomer takes the place of a handshake of the lowest standing, one that has said nothing first, then
// the one that has waited longest for its peer, then one the agent works on. So strangers on other
// addresses, whatever their hellos say, do not keep a proven controller out.
//
// Any other source refused for a while is refused. When the places are running out, connections from
// sources with unproven ones behind them are dropped at random, and with every place taken, always. A
// connection from a source with a clean record then takes the place of the handshake of the lowest
// standing that has waited longest for its peer, among those that have not even sent their hello first: a
// controller answers each message at once, so a handshake that keeps answering never loses its place,
// while ones that sit silent (a controller id travels in clear, so anyone can get as far as the first
// reply) give theirs up. A pairing attempt the open window took in is kept like a proven source's.
// Sessions, each proven by its key, are never dropped here.
//
// At its address's three, a newcomer takes the place of that address's handshake that has not said anything
// yet, else the one that has waited longest for its peer, kept or not, so that no program behind the same
// address (a NAT, the same PC) holds an owner's places by stalling in them or pushes the owner's handshake
// out by connecting as fast as it can; one whose peer's next message has come (the kernel holds it unread,
// or the agent works on it) keeps its place, and only three of those keep the newcomer out.
asio::awaitable<std::variant<std::unique_ptr<ConnectionCounts>, Refused>> take_place(std::shared_ptr<RemoteState> state,
                                                                                    std::string address,
                                                                                    std::string source,
                                                                                    int descriptor) {
    auto drop = std::make_shared<core::async::Event>();
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    auto peer = std::make_shared<PeerBytes>(descriptor);
    auto taking = state->call([&](AgentBook& book) -> std::variant<std::uint64_t, Refused> {
        auto now = Clock::now();
        auto standing = standing_of(book, state->timings_, address, source, now);
        if (standing == Standing::Penalised) return Refused::Penalised;
        auto& pending = book.pending_handshakes;
        bool full = pending.size() >= handshakes_in_all || book.open_connections.size() >= open_connections_in_all;
        if (pending.size() >= early_drop_from && standing == Standing::Suspect) {
            thread_local std::minstd_rand draws(std::random_device{}());
            auto left = handshakes_in_all - std::min(pending.size(), handshakes_in_all);
            // Four places left: one in five is dropped; one left: four in five; none: all.
            if (full || std::uniform_int_distribution<std::size_t>(1, handshakes_in_all - early_drop_from + 1)(draws) > left)
                return Refused::Address;
        }
        auto it = book.handshakes_by_address.find(address);
        if (it != book.handshakes_by_address.end() && it->second >= handshakes_per_address) {
            // Silent ones first, then the one that has waited longest; never one whose peer has answered.
            auto order = [](PendingHandshake const& p) { return std::tuple(spoke(p), p.waiting_since); };
            auto longest = pending.end();
            for (auto p = pending.begin(); p != pending.end(); ++p)
                if (p->address == address && p->waiting_since != Clock::time_point::max() && !answered(*p) &&
                    (longest == pending.end() || order(*p) < order(*longest)))
                    longest = p;
            if (longest == pending.end()) return Refused::Address;
            displace(book, *longest);
            full = pending.size() >= handshakes_in_all || book.open_connections.size() >= open_connections_in_all;
        }
        if (full) {
            bool proven = standing == Standing::Proven;
            auto order = [](PendingHandshake const& p) {
                return std::tuple(p.standing, spoke(p) || answered(p), p.waiting_since);
            };
            auto victim = pending.end();
            for (auto p = pending.begin(); p != pending.end(); ++p) {
                bool working = p->waiting_since == Clock::time_point::max();
                // Only a proven source's newcomer ends a handshake the agent works on for a source as good
                // as the newcomer's own.
                if (p->kept || (working && !proven && p->standing >= standing)) continue;
                if (victim == pending.end() || order(*p) < order(*victim)) victim = p;
            }
            if (victim == pending.end()) return Refused::Full;
            displace(book, *victim);
        }
        auto number = ++book.next_handshake;
        pending.push_back({.number = number,
                           .address = address,
                           .drop =
                               [drop, stalled](bool stall) {
                                   stalled->store(stall);
                                   drop->set();
                               },
                           .waiting_since = now,
                           .standing = standing,
                           .kept = standing == Standing::Proven,
                           .peer = peer});
        ++book.handshakes_by_address[address];
        book.open_connections.insert(number);
        return number;
    });
    auto taken = co_await std::move(taking);
    if (auto* refused = std::get_if<Refused>(&taken)) co_return *refused;
    co_return std::make_unique<ConnectionCounts>(state, std::get<std::uint64_t>(taken), std::move(address),
                                                 std::move(source), std::move(drop), std::move(stalled),
                                                 std::move(peer));
}

// The controller whose key (a session) or code (a pairing) the handshake proved.
std::string const& proven_controller(transport::HandshakeOutcome const& outcome) {
    return std::visit([](auto const& done) -> std::string const& { return done.controller_id; }, outcome);
}

asio::awaitable<void> handle_connection(tcp::socket socket, tcp::endpoint peer, std::shared_ptr<RemoteState> state,
                                        std::shared_ptr<core::async::Event> stop, std::unique_ptr<ConnectionCounts> counts,
                                        std::shared_ptr<log::RunOfRecords> turned_away) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto peer_text = endpoint_text(peer);
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer limit(executor, state->timings_.handshake_limit);
    asio::steady_timer first_limit(executor, std::min(state->timings_.first_hello_limit, state->timings_.handshake_limit));
    std::function<void(bool)> taking = [&counts](bool now) { counts->taking(now); };
    auto reading = wire::read_hello(socket, taking);
    auto first_race = std::move(reading) || first_limit.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                      counts->dropped->wait();
    auto first = co_await std::move(first_race);
    if (first.index() == 2) {
        turned_away->record(
            fmt::format("Orvo agent: closed the silent connection from {} to make room for another", peer_text));
        co_return;
    }
    if (first.index() == 1) {
        counts->misbehaved();
        turned_away->record(fmt::format("Orvo agent: handshake with {} timed out", peer_text));
        co_return;
    }
    auto hello = std::move(std::get<0>(first));
    if (!hello) {
        if (!transport::is_disconnect(hello.error())) counts->misbehaved();
        turned_away->record(fmt::format("Orvo agent: connection from {} refused: {}", peer_text, hello.error().text()));
        co_return;
    }
    counts->waiting(true);
    if (hello->kind == wire::HelloKind::Pair) counts->pairing();
    std::function<void(bool)> waiting = [&counts](bool working) { counts->waiting(working); };
    auto handshake = transport::accept(socket, *state, std::move(*hello), waiting, taking);
    auto race = std::move(handshake) || limit.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                counts->dropped->wait();
    auto raced = co_await std::move(race);
    bool ok = raced.index() == 0 && std::get<0>(raced).has_value();
    counts->handshake_done(ok ? std::optional(proven_controller(*std::get<0>(raced))) : std::nullopt);
    if (ok) core::async::spawn(executor, write_standing_soon(state, stop), "remote standing write");
    if (raced.index() == 2) {
        if (counts->stalled->load()) counts->misbehaved();
        turned_away->record(
            fmt::format("Orvo agent: closed the unfinished handshake with {} to make room for another", peer_text));
        co_return;
    }
    if (raced.index() == 1) {
        counts->misbehaved();
        turned_away->record(fmt::format("Orvo agent: handshake with {} timed out", peer_text));
        // A pairing attempt that ran out of time counts as failed; its window may still be open.
        co_return;
    }
    auto outcome = std::move(std::get<0>(raced));
    if (!outcome) {
        if (!transport::is_disconnect(outcome.error())) counts->misbehaved();
        turned_away->record(
            fmt::format("Orvo agent: connection from {} refused: {}", peer_text, outcome.error().text()));
        co_return;
    }
    if (auto* paired = std::get_if<transport::Paired>(&*outcome)) {
        log::info(agent_log_target, "Orvo agent: paired with {} ({})", paired->controller_name, peer_text);
        co_return;
    }
    auto& opened = std::get<transport::SessionOpened>(*outcome);
    auto name = opened.controller_name;
    state->read_controllers([&](auto const& list) {
        for (auto const& c : list)
            if (c.id == opened.controller_id) name = c.name;
    });
    auto session = serve_session(state, socket, opened.channel, opened.controller_id, std::move(name), stop);
    co_await std::move(session);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<RemoteState> state,
                                  std::shared_ptr<core::async::Event> stop) {
    auto executor = co_await asio::this_coro::executor;
    // A flood of refused connections is one line and then a count, not a line each; what is still counted is
    // written when the agent stops.
    auto refused = std::make_shared<log::RunOfRecords>(log::Level::Warn, std::string(agent_log_target));
    auto turned_away = std::make_shared<log::RunOfRecords>(log::Level::Info, std::string(agent_log_target));
    auto penalised = std::make_shared<log::RunOfRecords>(log::Level::Warn, std::string(agent_log_target));
    while (!stop->is_set()) {
        auto race = stop->wait() || acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        auto accepted = co_await std::move(race);
        if (accepted.index() == 0) break;
        auto [ec, socket] = std::move(std::get<1>(accepted));
        if (ec) {
            log::warn(agent_log_target, "Orvo agent: accept failed: {}", ec.message());
            auto pause = core::async::sleep_for(state->timings_.accept_pause);
            auto paused = stop->wait() || std::move(pause);
            co_await std::move(paused);
            continue;
        }
        boost::system::error_code peer_error;
        auto peer = socket.remote_endpoint(peer_error);
        if (peer_error) continue;
        if (!is_lan_address(peer.address())) {
            refused->record(
                fmt::format("Orvo agent: refused a connection from outside the local network ({})", endpoint_text(peer)));
            continue;
        }
        // Its peer has already gone without a word (a program looping through connections, or a connection
        // given up): nothing to answer, and a lost connection counts against no one, so it goes before it
        // costs a place, a task or a line of the log, and the agent keeps up with the queue of new ones.
        if (gone_without_a_word(socket)) continue;
        auto taking = take_place(state, peer.address().to_string(), source_of(peer.address()), socket.native_handle());
        auto taken = co_await std::move(taking);
        if (auto* refusal = std::get_if<Refused>(&taken)) {
            if (*refusal == Refused::Penalised)
                penalised->record(fmt::format(
                    "Orvo agent: refused {} for a while: its connections keep ending before they prove anything",
                    endpoint_text(peer)));
            else
                refused->record(fmt::format("Orvo agent: too many connections; refused {}", endpoint_text(peer)));
            if (*refusal != Refused::Full) tell_address_refused(socket);
            continue;
        }
        auto counts = std::move(std::get<0>(taken));
        auto strand = core::async::make_strand(executor);
        auto task = handle_connection(std::move(socket), peer, state, stop, std::move(counts), turned_away);
        core::async::spawn(strand, std::move(task), "remote agent connection");
    }
}

asio::awaitable<void> start(std::shared_ptr<RemoteState> state, std::uint16_t configured) {
    auto executor = co_await asio::this_coro::executor;
    auto const& network = state->network_;
    boost::system::error_code address_error;
    auto bind_address = asio::ip::make_address(network.bind_address, address_error);
    auto fail = [&state](std::string sentence) -> asio::awaitable<void> {
        log::error(agent_log_target, "Orvo agent: {}", sentence);
        auto keeping = state->call([&](AgentBook& book) { book.last_error = std::move(sentence); });
        co_await std::move(keeping);
    };
    if (address_error) {
        auto failing = fail(fmt::format("Couldn't start listening for other PCs: {}", address_error.message()));
        co_await std::move(failing);
        co_return;
    }
    tcp::acceptor acceptor(executor);
    auto binding = bind_with_retries(acceptor, tcp::endpoint(bind_address, configured), true, state->timings_);
    auto bound = co_await std::move(binding);
    if (!bound) acceptor.listen(asio::socket_base::max_listen_connections, bound);
    if (bound) {
        auto failing =
            fail(bound == asio::error::address_in_use
                     ? fmt::format("Port {} is already used by another app, so other PCs can't connect.", configured)
                     : fmt::format("Couldn't start listening for other PCs: {}", bound.message()));
        co_await std::move(failing);
        co_return;
    }
    if (auto held = static_cast<int>(state->timings_.silent_held.count()); held > 0) {
        // Without it the agent still works, silent connections only show sooner.
        if (::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &held, sizeof held) != 0)
            log::warn(agent_log_target, "Orvo agent: new connections show before they speak: {}",
                      std::strerror(errno));
    }
    boost::system::error_code local_error;
    auto local = acceptor.local_endpoint(local_error);
    std::uint16_t port = local_error ? configured : local.port();
    auto stop = std::make_shared<core::async::Event>();

    udp::socket discovery(executor);
    auto discovery_binding = bind_with_retries(discovery, udp::endpoint(bind_address, network.discovery_port), false,
                                               state->timings_);
    auto discovery_bound = co_await std::move(discovery_binding);
    if (discovery_bound) {
        log::warn(agent_log_target, "Orvo agent: discovery port {} unavailable: {}", network.discovery_port,
                  discovery_bound.message());
        auto busy = fmt::format(
            "Other PCs can't find this one automatically (UDP port {} is busy) — add it by address instead.",
            network.discovery_port);
        auto keeping = state->call([&](AgentBook& book) { book.last_error = std::move(busy); });
        co_await std::move(keeping);
    } else {
        auto responder = discovery::run_responder(std::move(discovery), stop, {state, port});
        core::async::spawn(core::async::make_strand(executor), std::move(responder), "remote discovery responder");
    }
    // The controllers' keys are read now, on a thread of their own, so that no hello has to wait for the
    // keyring; the agent listens once they are read, or after a while without them.
    auto keys_read = std::make_shared<core::async::Event>();
    read_controller_keys(state, [keys_read] { keys_read->set(); });
    auto reading = keys_read->wait_for(state->timings_.keys_first_read);
    if (!co_await std::move(reading))
        log::warn(agent_log_target, "Orvo agent: the keyring hasn't given the controllers' keys yet; listening without them");
    auto loop = accept_loop(std::move(acceptor), state, stop);
    core::async::spawn(core::async::make_strand(executor), std::move(loop), "remote agent accept loop");
    auto running = state->call([&](AgentBook& book) {
        book.agent = AgentHandle{.stop = [stop] { stop->set(); }, .port = port};
    });
    co_await std::move(running);
    log::info(agent_log_target, "Orvo agent listening on {}:{}{}", network.bind_address, port,
              discovery_bound ? " (discovery unavailable)" : "");
}

}  // namespace

asio::awaitable<void> stop(RemoteState& state) {
    auto stopping = state.call([](AgentBook& book) {
        if (auto handle = std::exchange(book.agent, std::nullopt); handle && handle->stop) handle->stop();
        for (auto& [_, entry] : book.sessions)
            if (entry.cancel) entry.cancel();
        drop_window(book.pairing);
        book.last_error.reset();
        book.pairing_notice.reset();
    });
    co_await std::move(stopping);
    wipe_controller_keys(state);
    auto writing = write_standing_now(state.shared_from_this());
    co_await std::move(writing);
}

asio::awaitable<void> apply(std::shared_ptr<RemoteState> state) {
    auto lock = state->agent_lock_;
    auto taking = lock->wait();
    co_await std::move(taking);
    LockHeld held{lock};
    auto config = state->agent_config();
    auto running = state->published_agent().running_port;
    if (!config.agent_enabled) {
        if (running) {
            auto stopping = stop(*state);
            co_await std::move(stopping);
            log::info(agent_log_target, "Orvo agent stopped");
        }
    } else if (!running || (config.agent_port != 0 && config.agent_port != *running)) {
        auto stopping = stop(*state);
        co_await std::move(stopping);
        auto started = start(state, config.agent_port);
        co_await std::move(started);
    }
    emit_status(*state);
}

std::vector<std::string> agent_addresses(RemoteState& state, std::uint16_t port) {
    auto listed = state.interfaces_ ? state.interfaces_() : discovery::lan_interfaces();
    std::vector<std::pair<int, std::string>> kept;
    for (auto const& entry : listed) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(entry.address, ec);
        if (ec || !address.is_v4() || !is_lan_address(address)) continue;
        auto first = address.to_v4().to_bytes()[0];
        int group = first == 192 ? 0 : first == 10 ? 1 : first == 172 ? 2 : 3;
        kept.emplace_back(group, fmt::format("{}:{}", entry.address, port));
    }
    std::stable_sort(kept.begin(), kept.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [_, text] : kept) out.push_back(std::move(text));
    return out;
}

}  // namespace agent

bool is_lan_address(asio::ip::address const& address) {
    auto v4_rule = [](asio::ip::address_v4 const& a) {
        auto b = a.to_bytes();
        return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
               (b[0] == 192 && b[1] == 168);
    };
    if (address.is_v4()) return v4_rule(address.to_v4());
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return v4_rule(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    auto b = v6.to_bytes();
    return v6.is_loopback() || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace orvo::remote
