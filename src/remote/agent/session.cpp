// Serving one controller's session: the pairing and switch checks, the operation through desktop
// control, and exactly one answer per request.
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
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

using OperationCount = std::atomic<std::uint32_t>;

Response refusal(std::uint64_t id, std::string code, std::string message) {
    return Response{.id = id, .ok = false, .error = WireError{std::move(code), std::move(message)}};
}

void mark_seen(RemoteState& state, std::string const& id) {
    auto changed = state.change_controllers([&](auto& list) {
        bool changed = false;
        for (auto& c : list)
            if (c.id == id) c.last_seen = store::now_text(), changed = true;
        return changed;
    });
    if (!changed) return;
    if (auto saved = state.save_controllers(); !saved)
        log::warn(agent_log_target, "couldn't save controllers.json: {}", saved.error().text());
}

// The controller asks to be forgotten: always its own id, never one from the request.
void unpair(RemoteState& state, std::string const& id) {
    if (remove_controllers(state, [&](ControllerRecord const& c) { return c.id == id; }) > 0) emit_status(state);
}

// What a session's loops and its watchers share. Used only on the session's strand.
//
// A request's operation runs in place, in the loop that read it, so a request costs no task and no timer
// of its own. When its limit passes, or the session ends while it runs, the loop is left behind with it:
// its number is no longer the session's, so it answers nothing when the operation returns, and a new loop
// answers for it ("timeout") and serves the requests that follow, or the session ends at once.
struct SessionControl {
    explicit SessionControl(asio::any_io_executor executor) : idle(executor), op_timer(executor), done(executor) {}

    asio::steady_timer idle;
    // Watches the running operation's limit: it waits for the deadline or the next look, whichever is
    // first, and stops looking once no operation runs.
    asio::steady_timer op_timer;
    // Set when the session's loop has ended, or has been left behind with an operation as the session ended.
    core::async::Event done;
    bool ended = false;     // a stop, a cancel or the idle limit ended the session
    bool finished = false;  // the session is over; its socket and channel are gone
    // Set while the session waits for the next request, with when it began waiting.
    bool waiting = false;
    std::chrono::steady_clock::time_point waiting_since;
    // Set while an answer waits for the socket to take the rest of it, with when the socket last took
    // some: a controller that stops reading holds the session no longer than one that stops asking.
    bool writing = false;
    std::chrono::steady_clock::time_point write_progress;
    // The loop serving the session now.
    std::uint64_t loop = 0;
    // The operation the current loop is waiting for, if any: its request's id and its deadline.
    bool op_running = false;
    std::uint64_t op_id = 0;
    // Stops the running operation at its next step when the session gives up on it.
    std::shared_ptr<std::atomic<bool>> op_cancel;
    std::chrono::steady_clock::time_point op_deadline;
    // When the operation timer is waiting, the time it waits for.
    std::optional<std::chrono::steady_clock::time_point> op_timer_expiry;
};

// What the loops serve. It lives as long as the session; a loop left behind never touches it again.
struct SessionLink {
    std::shared_ptr<RemoteState> state;
    asio::ip::tcp::socket& socket;
    transport::SecureChannel& channel;
    std::string const& controller_id;
    std::string const& controller_name;
    // The controller's count of running operations, shared with its other sessions.
    std::shared_ptr<OperationCount> operations;
    // Each answer's text, in one buffer for the session: the send only keeps a view of it.
    std::string text;
};

// The running operation's loop will answer nothing more, and the operation is told to stop: an answer
// of "stopped" is true, and what was asked stops within a step (a key, a move, a pause).
void leave_operation_behind(SessionControl& control) {
    ++control.loop;
    control.op_running = false;
    if (auto cancel = std::exchange(control.op_cancel, nullptr)) cancel->store(true);
}

// Ends the session at once: a pending read returns, no later read waits, and a loop waiting for its
// operation is left behind with it.
void end_session(SessionControl& control, asio::ip::tcp::socket& socket) {
    if (control.finished || control.ended) return;
    control.ended = true;
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.cancel(ignored);
    if (control.op_running) {
        leave_operation_behind(control);
        control.done.set();
    }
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

// Ends the session when no request came for the idle limit, or an answer's write made no progress for
// it; a request's operation does not count.
asio::awaitable<void> watch_idle(std::shared_ptr<SessionControl> control, asio::ip::tcp::socket& socket,
                                 std::chrono::milliseconds limit) {
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (control->finished || control->ended) co_return;
        auto since = control->waiting ? control->waiting_since : control->writing ? control->write_progress : now;
        if (now - since >= limit) {
            end_session(*control, socket);
            co_return;
        }
        control->idle.expires_at(since + limit);
        co_await control->idle.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// One of a controller's operations while it runs, its answer given or not: it holds its place until the
// operation returns, so operations given up on still count.
struct OperationPlace {
    std::shared_ptr<OperationCount> count;
    explicit OperationPlace(std::shared_ptr<OperationCount> held) : count(std::move(held)) {}
    OperationPlace(OperationPlace const&) = delete;
    OperationPlace& operator=(OperationPlace const&) = delete;
    ~OperationPlace() { count->fetch_sub(1, std::memory_order_acq_rel); }
};

// A place for one more of the controller's operations, or none while it already has as many running as
// it may: however many it starts or gives up on, the blocking pool keeps threads for the others. Taken on
// the count itself, so a request costs no hop to the state's strand.
std::optional<OperationPlace> take_operation_place(std::shared_ptr<OperationCount> const& count) {
    auto running = count->load(std::memory_order_acquire);
    do {
        if (running >= limits::max_operations_per_controller) return std::nullopt;
    } while (!count->compare_exchange_weak(running, running + 1, std::memory_order_acq_rel));
    return std::optional<OperationPlace>(std::in_place, count);
}

asio::awaitable<void> serve_requests(SessionLink& link, std::shared_ptr<SessionControl> control, std::uint64_t loop,
                                     std::optional<Response> first);

// How long the operation timer may wait past the last operation: it looks again at least this often, so
// a stream of requests re-arms it only this often and it stops soon after they do.
constexpr auto operation_look_every = std::chrono::milliseconds(100);

// Answers "timeout" for the running operation once its deadline has passed, from a new loop. On the
// strand.
void watch_operation(std::shared_ptr<SessionControl> const& control, SessionLink& link) {
    auto expiry = std::min(control->op_deadline, std::chrono::steady_clock::now() + operation_look_every);
    control->op_timer_expiry = expiry;
    control->op_timer.expires_at(expiry);
    control->op_timer.async_wait([held = std::weak_ptr(control), &link](boost::system::error_code ec) {
        auto control = held.lock();
        if (ec || !control || control->finished) return;
        control->op_timer_expiry.reset();
        if (!control->op_running) return;
        if (std::chrono::steady_clock::now() < control->op_deadline) return watch_operation(control, link);
        auto id = control->op_id;
        leave_operation_behind(*control);
        auto next = serve_requests(link, control, control->loop,
                                   refusal(id, "timeout", "That took too long and was stopped."));
        core::async::spawn(control->op_timer.get_executor(), std::move(next), "a remote session's requests");
    });
}

// The answer to a request that needs no operation, or none when it needs one.
std::optional<Response> answer_at_once(RemoteState& state, std::string const& controller_id,
                                       wire::Request const& request, bool& ending) {
    auto id = request.id;
    if (request.ping) return Response{.id = id, .ok = true, .pong = true};
    if (request.unpair) {
        unpair(state, controller_id);
        ending = true;
        return Response{.id = id, .ok = true, .result = nlohmann::json{{"unpaired", true}}};
    }
    if (!request.op) return refusal(id, "invalid_request", "Empty request.");
    if (!is_controller(state, controller_id))
        return refusal(id, remote::codes::not_paired, "This Orvo isn't paired anymore.");
    auto config = state.agent_config();
    auto kind = wire::op_class(request.op->op);
    if (kind == wire::OpClass::Screen && !config.allow_screen)
        return refusal(id, "screen_disabled",
                       fmt::format("Screen sharing is turned off on {}. Turn on “Allow screen” in Orvo there.",
                                   state.display_name()));
    if (kind == wire::OpClass::Control && !config.allow_control)
        return refusal(id, "control_disabled",
                       fmt::format("Control is turned off on {}. Turn on “Allow control” in Orvo there.",
                                   state.display_name()));
    return std::nullopt;
}

// Serves the session's requests one at a time, starting with `first` when a loop left behind owes it,
// until the session ends or this loop is left behind.
asio::awaitable<void> serve_requests(SessionLink& link, std::shared_ptr<SessionControl> control, std::uint64_t loop,
                                     std::optional<Response> first) {
    // However the current loop ends, the session ends with it.
    struct Ending {
        SessionControl& control;
        std::uint64_t loop;
        ~Ending() {
            if (control.loop == loop) control.done.set();
        }
    } ending_guard{*control, loop};
    auto& state = *link.state;
    auto& socket = link.socket;
    auto& channel = link.channel;
    std::optional<Response> answer = std::move(first);
    for (bool ending = false;;) {
        if (answer) {
            wire::render_response_into(link.text, *answer);
            answer.reset();
            auto sent = transport::send_sealed_now(channel.send, socket, link.text);
            if (!sent) break;
            if (!*sent) {
                control->writing = true;
                control->write_progress = std::chrono::steady_clock::now();
                auto rest = transport::send_rest(channel.send, socket, &control->write_progress);
                auto written = co_await std::move(rest);
                control->writing = false;
                if (!written) break;
            }
            // A large answer's buffer is not kept for the small ones that usually follow.
            if (link.text.capacity() > limits::initial_body_bytes) std::string().swap(link.text);
        }
        if (ending || control->ended) break;
        // A request is small, so a controller's frame is bounded well below the largest frame.
        control->waiting = true;
        control->waiting_since = std::chrono::steady_clock::now();
        auto frame = co_await transport::open_in_place(channel.receive, socket, limits::max_request_frame_length);
        control->waiting = false;
        if (control->ended) break;
        if (!frame) {
            if (!transport::is_disconnect(frame.error()))
                link.state->session_lines_.write(
                    link.controller_id, log::Level::Warn,
                    fmt::format("Orvo agent: closed the session with {}: {}", link.controller_name, frame.error().text()));
            break;
        }
        auto request = wire::parse_request(*frame);
        transport::release_opened(channel.receive);
        if (!request) {
            link.state->session_lines_.write(
                link.controller_id, log::Level::Warn,
                fmt::format("Orvo agent: closed the session with {}: {}", link.controller_name, request.error().text()));
            break;
        }
        answer = answer_at_once(state, link.controller_id, *request, ending);
        if (answer) continue;

        auto id = request->id;
        auto place = take_operation_place(link.operations);
        if (!place) {
            answer = refusal(id, "busy", "This PC is still busy with earlier requests from this Orvo. Try again in a moment.");
            continue;
        }
        // The session may have ended while the place was taken: its operation does not start.
        if (control->ended) break;
        system::ops::OpStopToken token;
        control->op_running = true;
        control->op_id = id;
        control->op_cancel = token.cancel;
        control->op_deadline =
            std::chrono::steady_clock::now() + state.timings_.operation_limit.value_or(wire::op_time_limit(*request->op));
        if (!control->op_timer_expiry || *control->op_timer_expiry > control->op_deadline)
            watch_operation(control, link);
        std::optional<Result<nlohmann::json>> result;
        try {
            auto running = state.executor_->run(std::move(*request->op), std::move(token));
            result.emplace(co_await std::move(running));
        } catch (std::exception const& e) {
            log::warn(agent_log_target, "Orvo agent: an operation failed unexpectedly: {}", e.what());
        } catch (...) {
            log::warn(agent_log_target, "Orvo agent: an operation failed unexpectedly");
        }
        place.reset();
        // Left behind: its answer was given by another loop, or the session is over.
        if (control->loop != loop) co_return;
        control->op_running = false;
        control->op_cancel.reset();
        // An operation that threw still gets its answer, and the session goes on.
        if (!result)
            answer = refusal(id, "error", "Something went wrong while running that on this PC.");
        else if (!*result)
            answer = refusal(id, std::string(result->error().code()), result->error().text());
        else
            answer = Response{.id = id, .ok = true, .result = std::move(*result).release_value()};
    }
}

}  // namespace

asio::awaitable<void> serve_session(std::shared_ptr<RemoteState> state, asio::ip::tcp::socket& socket,
                                    transport::SecureChannel& channel, std::string controller_id,
                                    std::string controller_name, std::shared_ptr<core::async::Event> stop) {
    auto cancel = std::make_shared<core::async::Event>();
    // A controller keeps a bounded number of sessions, so others always find a connection place: its
    // newest session, proven by its key, ends its oldest ones (a controller opens a new one when it lost
    // the old, which may linger until the idle limit).
    std::size_t replaced = 0;
    std::shared_ptr<OperationCount> operations;
    auto registering = state->call([&](AgentBook& book) {
        auto& shared = book.operations_by_controller[controller_id];
        operations = shared.lock();
        if (!operations) shared = operations = std::make_shared<OperationCount>(0);
        std::erase_if(book.operations_by_controller, [](auto const& entry) { return entry.second.expired(); });
        auto number = book.next_session++;
        std::vector<SessionEntry*> mine;
        for (auto& [_, entry] : book.sessions)
            if (entry.controller_id == controller_id && !entry.replaced) mine.push_back(&entry);
        for (std::size_t i = 0; i + limits::max_sessions_per_controller <= mine.size(); ++i) {
            mine[i]->replaced = true;
            if (mine[i]->cancel) mine[i]->cancel();
            ++replaced;
        }
        book.sessions[number] = SessionEntry{controller_id, controller_name, [cancel] { cancel->set(); }};
        return number;
    });
    auto number = co_await std::move(registering);
    // A controller forgotten while its handshake finished has no session to cancel yet: its session
    // ends here instead.
    if (!is_controller(*state, controller_id)) cancel->set();
    mark_seen(*state, controller_id);
    emit_status(*state);
    auto& lines = state->session_lines_;
    lines.write(controller_id, log::Level::Info, fmt::format("Orvo agent: {} connected", controller_name));
    if (replaced > 0)
        lines.write(controller_id, log::Level::Info,
                    fmt::format("Orvo agent: closed {} older session(s) of {} for its new one", replaced, controller_name));

    // The watchers run on the session's strand; they end the session by closing its socket, so a request
    // waits on its read alone.
    auto executor = co_await asio::this_coro::executor;
    SessionLink link{state, socket, channel, controller_id, controller_name, std::move(operations), {}};
    auto control = std::make_shared<SessionControl>(executor);
    auto finished = std::make_shared<core::async::Event>();
    // However the session ends, the watchers let go of the socket before it goes.
    struct Finish {
        SessionControl& control;
        core::async::Event& finished;
        void now() {
            if (control.finished) return;
            control.finished = true;
            control.idle.cancel();
            control.op_timer.cancel();
            finished.set();
        }
        ~Finish() { now(); }
    } finish{*control, *finished};
    core::async::spawn(executor, watch_end(control, socket, stop, cancel, finished), "a session's stop watch");
    core::async::spawn(executor, watch_idle(control, socket, state->timings_.session_idle), "a session's idle watch");
    core::async::spawn(executor, serve_requests(link, control, control->loop, std::nullopt),
                       "a remote session's requests");
    auto serving = control->done.wait();
    co_await std::move(serving);
    finish.now();

    auto ending = state->call([number](AgentBook& book) { book.sessions.erase(number); });
    co_await std::move(ending);
    emit_status(*state);
    lines.write(controller_id, log::Level::Info, fmt::format("Orvo agent: {} disconnected", controller_name));
}

}  // namespace orvo::remote::agent
