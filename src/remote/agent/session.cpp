// Serving one controller's session: the pairing and switch checks, the operation through desktop
// control, and exactly one answer per request.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "remote/agent/commands.h"
#include "remote/agent/pairing.h"
#include "remote/agent/service.h"
#include "core/async/event.h"
#include "core/async/sleep.h"
#include "remote/codes.h"
#include "remote/limits.h"
#include "core/async/spawn.h"
#include "remote/store/store.h"
#include "remote/wire/system_op.h"

namespace orvo::remote::agent {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using wire::Response;
using wire::WireError;

Response refusal(std::uint64_t id, std::string code, std::string message) {
    return Response{.id = id, .ok = false, .error = WireError{std::move(code), std::move(message)}};
}

bool is_paired(RemoteState& state, std::string const& id) {
    std::shared_lock lock(state.controllers_mutex_);
    return std::any_of(state.controller_list_.begin(), state.controller_list_.end(),
                       [&](auto const& c) { return c.id == id; });
}

void mark_seen(RemoteState& state, std::string const& id) {
    bool changed = false;
    {
        std::unique_lock lock(state.controllers_mutex_);
        for (auto& c : state.controller_list_)
            if (c.id == id) c.last_seen = store::now_text(), changed = true;
    }
    if (!changed) return;
    if (auto saved = state.save_controllers(); !saved)
        log::warn(agent_log_target, "couldn't save controllers.json: {}", saved.error().text());
}

// The controller asks to be forgotten: always its own id, never one from the request.
void unpair(RemoteState& state, std::string const& id) {
    if (remove_controllers(state, [&](ControllerRecord const& c) { return c.id == id; }) > 0) emit_status(state);
}

// What a session's requests and its watchers share. Used only on the session's strand.
struct SessionControl {
    explicit SessionControl(asio::any_io_executor executor) : wake(executor), idle(executor) {}

    // Wakes the request waiting for its operation: the operation's end, a stop or its limit.
    asio::steady_timer wake;
    asio::steady_timer idle;
    bool ended = false;     // a stop, a cancel or the idle limit ended the session
    bool finished = false;  // the session's loop has returned; its socket is gone
    // Set while the session waits for the next request, with when it began waiting.
    bool waiting = false;
    std::chrono::steady_clock::time_point waiting_since;
    // The operation in flight, by number, so one left behind by a timeout never answers a later one.
    std::uint64_t op_number = 0;
    std::optional<Result<nlohmann::json>> op_result;
    bool op_threw = false;
};

// Ends the session at once: a pending read or operation wait returns, and no later read waits.
void end_session(SessionControl& control, asio::ip::tcp::socket& socket) {
    if (control.finished || control.ended) return;
    control.ended = true;
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.cancel(ignored);
    control.wake.cancel();
}

// Ends the session when the agent stops or the session is cancelled. One wait for the whole session,
// not one per request.
asio::awaitable<void> watch_end(std::shared_ptr<SessionControl> control, asio::ip::tcp::socket& socket,
                                std::shared_ptr<core::async::Event> stop, std::shared_ptr<core::async::Event> cancel,
                                std::shared_ptr<core::async::Event> finished) {
    auto waiting = stop->wait() || cancel->wait() || finished->wait();
    co_await std::move(waiting);
    end_session(*control, socket);
}

// Ends the session when no request came for the idle limit; a request's operation does not count.
asio::awaitable<void> watch_idle(std::shared_ptr<SessionControl> control, asio::ip::tcp::socket& socket,
                                 std::chrono::milliseconds limit) {
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (control->finished || control->ended) co_return;
        if (control->waiting && now - control->waiting_since >= limit) {
            end_session(*control, socket);
            co_return;
        }
        control->idle.expires_at((control->waiting ? control->waiting_since : now) + limit);
        co_await control->idle.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// The answer to an operation, or none when the session must end without one.
// `op` is the caller's, taken over before the first wait.
asio::awaitable<std::optional<Response>> run_op(RemoteState& state, std::uint64_t id, system::ops::SystemOp&& op,
                                                std::shared_ptr<SessionControl> control) {
    auto limit = wire::op_time_limit(op);
    auto executor = co_await asio::this_coro::executor;
    auto number = ++control->op_number;
    control->op_result.reset();
    control->op_threw = false;
    // The operation runs as a task of its own, so a stop or a timeout can leave it behind at once.
    auto deliver = [](std::shared_ptr<SessionControl> into, std::uint64_t number,
                      asio::awaitable<Result<nlohmann::json>> work) -> asio::awaitable<void> {
        auto result = co_await std::move(work);
        if (into->op_number != number) co_return;
        into->op_result.emplace(std::move(result));
        into->wake.cancel();
    };
    auto running = state.executor_->run(std::move(op));
    auto delivering = deliver(control, number, std::move(running));
    asio::co_spawn(executor, std::move(delivering), [control, number](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (std::exception const& e) {
            log::warn(agent_log_target, "Orvo agent: an operation failed unexpectedly: {}", e.what());
        } catch (...) {
            log::warn(agent_log_target, "Orvo agent: an operation failed unexpectedly");
        }
        if (control->op_number != number) return;
        control->op_threw = true;
        control->wake.cancel();
    });
    // The spawn may have run the operation to its end already, on this strand.
    if (!control->op_result && !control->op_threw) {
        control->wake.expires_after(limit);
        co_await control->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // The operation is left behind from here on, however it ends.
    ++control->op_number;
    if (control->ended) co_return std::nullopt;
    // An operation that threw still gets its answer, and the session goes on.
    if (control->op_threw) co_return refusal(id, "error", "Something went wrong while running that on this PC.");
    if (!control->op_result) co_return refusal(id, "timeout", "That took too long and was stopped.");
    auto result = std::move(*control->op_result);
    control->op_result.reset();
    if (!result) co_return refusal(id, std::string(result.error().code()), result.error().text());
    co_return Response{.id = id, .ok = true, .result = std::move(result).release_value()};
}

}  // namespace

asio::awaitable<void> serve_session(std::shared_ptr<RemoteState> state, asio::ip::tcp::socket& socket,
                                    transport::SecureChannel& channel, std::string controller_id,
                                    std::string controller_name, std::shared_ptr<core::async::Event> stop) {
    auto cancel = std::make_shared<core::async::Event>();
    auto number = state->call([&](AgentBook& book) {
        auto number = book.next_session++;
        book.sessions[number] = SessionEntry{controller_id, controller_name, [cancel] { cancel->set(); }};
        return number;
    });
    // A controller forgotten while its handshake finished has no session to cancel yet: its session
    // ends here instead.
    if (!is_paired(*state, controller_id)) cancel->set();
    mark_seen(*state, controller_id);
    emit_status(*state);
    log::info(agent_log_target, "Orvo agent: {} connected", controller_name);

    // The watchers run on the session's strand; they end the session by closing its socket, so a request
    // waits on its read alone.
    auto executor = co_await asio::this_coro::executor;
    auto control = std::make_shared<SessionControl>(executor);
    auto finished = std::make_shared<core::async::Event>();
    // However the loop ends, the watchers let go of the socket before it goes.
    struct Finish {
        SessionControl& control;
        core::async::Event& finished;
        void now() {
            if (control.finished) return;
            control.finished = true;
            control.idle.cancel();
            control.wake.cancel();
            finished.set();
        }
        ~Finish() { now(); }
    } finish{*control, *finished};
    core::async::spawn(executor, watch_end(control, socket, stop, cancel, finished), "a session's stop watch");
    core::async::spawn(executor, watch_idle(control, socket, state->timings_.session_idle), "a session's idle watch");

    // Each answer's text, in one buffer for the session: the send only keeps a view of it.
    std::string text;
    for (bool ending = false; !ending && !control->ended;) {
        // A request is small, so a controller's frame is bounded well below the largest frame.
        control->waiting = true;
        control->waiting_since = std::chrono::steady_clock::now();
        auto frame = co_await transport::open_in_place(channel.receive, socket, limits::max_request_frame_length);
        control->waiting = false;
        if (control->ended) break;
        if (!frame) {
            if (!transport::is_disconnect(frame.error()))
                log::warn(agent_log_target, "Orvo agent: closed the session with {}: {}", controller_name,
                          frame.error().text());
            break;
        }
        auto request = wire::parse_request(*frame);
        transport::release_opened(channel.receive);
        if (!request) {
            log::warn(agent_log_target, "Orvo agent: closed the session with {}: {}", controller_name,
                      request.error().text());
            break;
        }
        auto id = request->id;
        std::optional<Response> answer;
        if (request->ping) {
            answer = Response{.id = id, .ok = true, .pong = true};
        } else if (request->unpair) {
            unpair(*state, controller_id);
            answer = Response{.id = id, .ok = true, .result = nlohmann::json{{"unpaired", true}}};
            ending = true;
        } else if (!request->op) {
            answer = refusal(id, "invalid_request", "Empty request.");
        } else if (!is_paired(*state, controller_id)) {
            answer = refusal(id, remote::codes::not_paired, "This Orvo isn't paired anymore.");
        } else {
            auto config = state->agent_config();
            auto kind = wire::op_class(request->op->op);
            if (kind == wire::OpClass::Screen && !config.allow_screen) {
                answer = refusal(id, "screen_disabled",
                                 fmt::format("Screen sharing is turned off on {}. Turn on “Allow screen” in Orvo there.",
                                             state->display_name()));
            } else if (kind == wire::OpClass::Control && !config.allow_control) {
                answer = refusal(
                    id, "control_disabled",
                    fmt::format("Control is turned off on {}. Turn on “Allow control” in Orvo there.",
                                state->display_name()));
            } else {
                auto ran = run_op(*state, id, std::move(*request->op), control);
                answer = co_await std::move(ran);
                if (!answer) break;
            }
        }
        wire::render_response_into(text, *answer);
        auto sent = transport::send_sealed_now(channel.send, socket, text);
        if (!sent) break;
        if (!*sent) {
            auto rest = transport::send_rest(channel.send, socket);
            if (!co_await std::move(rest)) break;
        }
        // A large answer's buffer is not kept for the small ones that usually follow.
        if (text.capacity() > limits::initial_body_bytes) std::string().swap(text);
    }
    finish.now();

    state->call([number](AgentBook& book) { book.sessions.erase(number); });
    emit_status(*state);
    log::info(agent_log_target, "Orvo agent: {} disconnected", controller_name);
}

}  // namespace orvo::remote::agent
