#include "remote/transport/handshake.h"

#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>
#include <fmt/core.h>

#include "common/version.h"
#include "remote/agent/pairing.h"
#include "remote/codes.h"
#include "remote/wire/text.h"

namespace orvo::remote::transport {
namespace {

namespace asio = boost::asio;
using wire::Hello;
using wire::HelloKind;

constexpr std::string_view pairing_label = "orvo-pair-th1";
static_assert(pairing_label.size() == 13);


Digest pairing_transcript(std::string_view controller_id, std::string_view controller_name, std::string_view agent_id,
                          std::string_view agent_name, std::string_view controller_message,
                          std::string_view agent_message) {
    return transcript(pairing_label,
                      {controller_id, controller_name, agent_id, agent_name, controller_message, agent_message});
}

TransportError cleaned_remote(Hello const& hello) {
    auto clean = wire::clean_wire_error(hello.code, hello.message);
    return TransportError::remote(std::move(clean.code), std::move(clean.message));
}

// A refusal is sent best-effort: the outcome stays the refusal whether or not it arrives.
// (GCC 12 can destroy temporaries of an expression that holds a co_await twice, so every value that
// crosses a co_await in this file is a named local.)
asio::awaitable<void> send_refusal(wire::Socket& socket, std::string_view code, std::string_view message) {
    auto refusal = Hello::error(std::string(code), std::string(message));
    (void)co_await wire::write_hello(socket, refusal);
}

// The peer's IP address, without its port; empty when the socket no longer knows it.
std::string peer_address(wire::Socket& socket) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
}

// The pairing exchange of an admitted attempt, up to the controller's proven confirmation: the long-term key
// when the controller knew the code, else why not. `tested` is set once the agent's proof is on its way:
// from then on the controller can tell whether the code it sent was right, so the attempt has used up one
// of the window's tries whatever follows.
asio::awaitable<TransportResult<Key32>> prove_pairing(wire::Socket& socket, Hello const& pair, agent::Attempt attempt,
                                                      std::string const& own_id, std::string const& own_name,
                                                      bool& tested, std::function<void(bool)> const& waiting,
                                                      std::function<void(bool)> const& taking) {
    CO_TRY_ASSIGN(auto controller_message, wire::decode_base64(pair.spake));
    auto spake = spake_start(Role::Agent, attempt.code.str());
    platform::wipe(attempt.code.str());
    CO_TRY_ASSIGN(auto keys, spake_finish(spake, controller_message.str()));
    auto th = pairing_transcript(pair.controller_id, pair.controller_name, own_id, own_name,
                                 controller_message.str(), bytes(spake.message()));
    auto agent_proof = proof(keys.agent_proof, agent_role_label, th);
    auto pair_reply = Hello::pair_reply(own_id, own_name, wire::encode_base64(bytes(spake.message())),
                                        wire::encode_base64(agent_proof.view()));
    tested = true;
    CO_TRY(co_await wire::write_hello(socket, pair_reply));
    if (waiting) waiting(false);

    CO_TRY_ASSIGN(auto reply, co_await wire::read_hello(socket, taking));
    if (waiting) waiting(true);
    if (reply.kind == HelloKind::Error) co_return cleaned_remote(reply);
    if (reply.kind != HelloKind::PairConfirm) co_return wire::unexpected_hello(reply);
    CO_TRY_ASSIGN(auto confirm, wire::decode_base64(reply.confirm));
    if (!check_proof(keys.controller_proof, controller_role_label, th, confirm.str())) {
        co_await send_refusal(socket, codes::wrong_code, "That code didn't match.");
        co_return TransportError::remote(codes::wrong_code, "controller confirmation failed");
    }
    co_return keys.long_term;
}

asio::awaitable<TransportResult<HandshakeOutcome>> agent_pairing(wire::Socket& socket, RemoteState& state,
                                                                 Hello const& pair, std::string const& own_id,
                                                                 std::string const& own_name,
                                                                 std::function<void(bool)> const& waiting,
                                                                 std::function<void(bool)> const& taking) {
    if (!wire::valid_device_id(pair.controller_id)) co_return TransportError::unexpected("invalid device id");
    auto controller_name = wire::clean_name(pair.controller_name);

    auto admitting = agent::begin_pairing_attempt(state);
    auto admitted = co_await std::move(admitting);
    if (!admitted) {
        auto refusal = std::move(admitted).release_error();
        co_await send_refusal(socket, refusal.code, refusal.message);
        co_return TransportError::remote(refusal.code, refusal.message);
    }
    auto attempt = std::move(admitted).release_value();
    auto window = attempt.window;
    auto from = peer_address(socket);

    // Every admitted attempt that does not succeed ends as failed once its code could be tested: on an error,
    // an exception, or when the handshake's limit cancelled the exchange. One that ended before is given back:
    // it tested no code. A cancelled task throws at each later wait, so the books are kept with that turned off.
    std::optional<TransportResult<Key32>> proven;
    std::exception_ptr failure;
    bool tested = false;
    try {
        auto proving = prove_pairing(socket, pair, std::move(attempt), own_id, own_name, tested, waiting, taking);
        proven.emplace(co_await std::move(proving));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !*proven) {
        co_await asio::this_coro::throw_if_cancelled(false);
        if (tested) {
            auto ending = agent::end_failed_pairing_attempt(state, from);
            co_await std::move(ending);
        } else {
            auto giving_back = agent::give_back_pairing_attempt(state, window);
            co_await std::move(giving_back);
        }
        co_await asio::this_coro::throw_if_cancelled(true);
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*proven).release_error();
    }

    // Once the code is proven, storing the controller runs to its end even when the limit passes meanwhile.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto finishing = agent::finish_pairing(state, window, pair.controller_id, controller_name, **proven);
    proven.reset();
    auto finished = co_await std::move(finishing);
    if (!finished) {
        // The code was right: the window is open again for it, and no wrong code came from here.
        auto giving_back = agent::give_back_pairing_attempt(state, window);
        co_await std::move(giving_back);
    }
    co_await asio::this_coro::throw_if_cancelled(true);
    if (!finished) {
        auto refusal = std::move(finished).release_error();
        co_await send_refusal(socket, refusal.code, refusal.message);
        co_return TransportError::remote(refusal.code, refusal.message);
    }
    auto pair_ok = Hello::pair_ok();
    (void)co_await wire::write_hello(socket, pair_ok);
    co_return HandshakeOutcome(Paired{controller_name, pair.controller_id});
}

asio::awaitable<TransportResult<HandshakeOutcome>> agent_session(wire::Socket& socket, RemoteState& state,
                                                                 Hello const& session, std::string const& own_id,
                                                                 std::string const& own_name,
                                                                 std::function<void(bool)> const& waiting,
                                                                 std::function<void(bool)> const& taking) {
    agent::ControllerKey found;
    if (wire::valid_device_id(session.controller_id)) found = agent::controller_key(state, session.controller_id);
    auto long_term = std::move(found.key);
    if (!long_term && found.unreadable) {
        co_await send_refusal(socket, codes::keyring_locked, codes::keyring_locked_message);
        co_return TransportError::remote(codes::keyring_locked, codes::keyring_locked_message);
    }
    if (!long_term) {
        auto message = fmt::format("{} isn't paired with this Orvo anymore. Remove it and pair again.", own_name);
        co_await send_refusal(socket, codes::not_paired, message);
        co_return TransportError::remote(codes::not_paired, message);
    }
    CO_TRY_ASSIGN(auto controller_nonce, wire::decode_key32(session.nonce));
    std::array<unsigned char, 32> agent_nonce{};
    random_bytes(agent_nonce.data(), agent_nonce.size());
    auto keys = session_keys(*long_term, controller_nonce.str(), bytes(agent_nonce));
    long_term.reset();
    auto th = session_transcript(session.controller_id, own_id, controller_nonce.str(), bytes(agent_nonce));
    auto agent_proof = proof(keys.proof, agent_role_label, th);
    auto session_reply = Hello::session_reply(own_id, own_name, wire::encode_base64(bytes(agent_nonce)),
                                              wire::encode_base64(agent_proof.view()));
    CO_TRY(co_await wire::write_hello(socket, session_reply));
    if (waiting) waiting(false);

    CO_TRY_ASSIGN(auto reply, co_await wire::read_hello(socket, taking));
    // The controller answered: the agent works on the rest, its Ready included, and the place is kept.
    if (waiting) waiting(true);
    if (reply.kind != HelloKind::SessionConfirm) co_return wire::unexpected_hello(reply);
    CO_TRY_ASSIGN(auto confirm, wire::decode_base64(reply.confirm));
    if (!check_proof(keys.proof, controller_role_label, th, confirm.str()))
        co_return TransportError::remote(codes::auth_failed, "controller key confirmation failed");

    auto channel = open_channel(keys.channel, Role::Agent);
    auto ready = wire::render_ready({.ready = true, .name = own_name, .version = std::string(product_version)});
    CO_TRY(co_await send_sealed(channel.send, socket, ready));
    co_return HandshakeOutcome(
        SessionOpened{session.controller_id, wire::clean_name(session.controller_name), std::move(channel)});
}

}  // namespace

asio::awaitable<TransportError> refuse_version(wire::Socket& socket) {
    co_await send_refusal(socket, codes::version, codes::version_message);
    co_return TransportError::remote(codes::version, codes::version_message);
}

asio::awaitable<TransportResult<HandshakeOutcome>> accept(wire::Socket& socket, RemoteState& state) {
    CO_TRY_ASSIGN(auto first, co_await wire::read_hello(socket));
    std::function<void(bool)> const no_watch;
    co_return co_await accept(socket, state, std::move(first), no_watch, no_watch);
}

asio::awaitable<TransportResult<HandshakeOutcome>> accept(wire::Socket& socket, RemoteState& state, Hello first,
                                                          std::function<void(bool)> const& waiting,
                                                          std::function<void(bool)> const& taking) {
    // Both are fixed for the whole handshake, whatever changes meanwhile.
    auto const own_id = state.identity_id_;
    auto const own_name = state.display_name();
    if (first.kind != HelloKind::Pair && first.kind != HelloKind::Session) co_return wire::unexpected_hello(first);
    if (first.v != protocol_version) co_return co_await refuse_version(socket);
    if (first.kind == HelloKind::Pair) co_return co_await agent_pairing(socket, state, first, own_id, own_name, waiting, taking);
    co_return co_await agent_session(socket, state, first, own_id, own_name, waiting, taking);
}

asio::awaitable<TransportResult<PairedAgent>> pair_as_controller(wire::Socket& socket, RemoteState& state,
                                                                 std::string_view code, bool* replied) {
    auto const own_id = state.identity_id_;
    auto const own_name = state.display_name();
    auto spake = spake_start(Role::Controller, code);
    auto pair = Hello::pair(own_id, own_name, wire::encode_base64(bytes(spake.message())));
    CO_TRY(co_await wire::write_hello(socket, pair));

    CO_TRY_ASSIGN(auto reply, co_await wire::read_hello(socket));
    if (replied) *replied = true;
    if (reply.kind == HelloKind::Error) co_return cleaned_remote(reply);
    if (reply.kind != HelloKind::PairReply) co_return wire::unexpected_hello(reply);
    if (!wire::valid_device_id(reply.agent_id)) co_return TransportError::unexpected("invalid device id");
    // Pairing with our own agent would store a key for our own id on both ends of one installation;
    // stop before the confirmation so the agent stores nothing.
    if (reply.agent_id == own_id) {
        co_await send_refusal(socket, codes::same_pc, "A PC can't pair with itself.");
        co_return TransportError::remote(codes::same_pc, "That address is this PC. Enter the address of the other PC.");
    }
    CO_TRY_ASSIGN(auto agent_message, wire::decode_base64(reply.spake));
    CO_TRY_ASSIGN(auto keys, spake_finish(spake, agent_message.str()));
    auto th = pairing_transcript(own_id, own_name, reply.agent_id, reply.agent_name, bytes(spake.message()),
                                 agent_message.str());
    CO_TRY_ASSIGN(auto agent_confirm, wire::decode_base64(reply.confirm));
    if (!check_proof(keys.agent_proof, agent_role_label, th, agent_confirm.str())) {
        co_await send_refusal(socket, codes::wrong_code, "The code didn't match.");
        co_return TransportError::remote(codes::wrong_code,
                                         "That code didn't match. Check the code shown on the other PC and try again.");
    }
    auto controller_proof = proof(keys.controller_proof, controller_role_label, th);
    auto pair_confirm = Hello::pair_confirm(wire::encode_base64(controller_proof.view()));
    CO_TRY(co_await wire::write_hello(socket, pair_confirm));

    CO_TRY_ASSIGN(auto done, co_await wire::read_hello(socket));
    if (done.kind == HelloKind::Error) co_return cleaned_remote(done);
    if (done.kind != HelloKind::PairOk) co_return wire::unexpected_hello(done);
    co_return PairedAgent{reply.agent_id, wire::clean_name(reply.agent_name), keys.long_term};
}

asio::awaitable<TransportResult<OpenedSession>> open_session_as_controller(wire::Socket& socket, RemoteState& state,
                                                                           std::string_view agent_id,
                                                                           Key32 const& key) {
    auto const own_id = state.identity_id_;
    std::array<unsigned char, 32> controller_nonce{};
    random_bytes(controller_nonce.data(), controller_nonce.size());
    auto session = Hello::session(own_id, state.display_name(), wire::encode_base64(bytes(controller_nonce)));
    CO_TRY(co_await wire::write_hello(socket, session));

    CO_TRY_ASSIGN(auto reply, co_await wire::read_hello(socket));
    if (reply.kind == HelloKind::Error) co_return cleaned_remote(reply);
    if (reply.kind != HelloKind::SessionReply) co_return wire::unexpected_hello(reply);
    if (reply.agent_id != agent_id)
        co_return TransportError::remote(codes::wrong_agent, "A different Orvo answered at that address.");
    CO_TRY_ASSIGN(auto agent_nonce, wire::decode_key32(reply.nonce));
    auto keys = session_keys(key, bytes(controller_nonce), agent_nonce.str());
    auto th = session_transcript(own_id, reply.agent_id, bytes(controller_nonce), agent_nonce.str());
    CO_TRY_ASSIGN(auto agent_confirm, wire::decode_base64(reply.confirm));
    if (!check_proof(keys.proof, agent_role_label, th, agent_confirm.str()))
        co_return TransportError::remote(codes::auth_failed, "The other PC couldn't prove it's the one you paired with.");
    auto controller_proof = proof(keys.proof, controller_role_label, th);
    auto session_confirm = Hello::session_confirm(wire::encode_base64(controller_proof.view()));
    CO_TRY(co_await wire::write_hello(socket, session_confirm));

    // The agent has just proven that it holds this pairing's key, so it cannot have found this side's proof
    // wrong: a connection that ends before `Ready` was lost or closed by the agent for other reasons (it was
    // stopping, or busy with strangers), and is told and retried as a lost connection.
    auto channel = open_channel(keys.channel, Role::Controller);
    auto first = co_await open(channel.receive, socket);
    if (!first) co_return std::move(first).release_error();
    auto ready = wire::parse_ready(first->str());
    if (!ready) co_return std::move(ready).release_error();
    if (!ready->ready) co_return TransportError::unexpected("agent not ready");
    co_return OpenedSession{std::move(channel), wire::clean_name(ready->name), ready->version};
}

}  // namespace orvo::remote::transport
