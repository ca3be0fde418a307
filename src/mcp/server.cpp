#include "mcp/server.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

#include "chat/engine/mcp_endpoint.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "common/exception_text.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "core/runtime.h"
#include "core/startup_hooks.h"
#include "mcp/framing.h"
#include "mcp/jsonrpc.h"
#include "mcp/limits.h"
#include "mcp/run_registry.h"
#include "mcp/tools/catalogue.h"
#include "mcp/tools/dispatcher.h"

namespace orvo::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view instructions =
    "Orvo desktop tools for the owner's Linux PC: projects, automations, the Vault, email, apps, notifications, "
    "and (when enabled) screen and input control. Call get_context first when you need the current time, projects "
    "or which capabilities are enabled.";

// One accepted connection. Its socket lives on a strand of its own, where the session and its watchdog run
// and where another thread posts the close that evicts it.
struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)), watchdog(socket.get_executor()) {}
    tcp::socket socket;
    // The time the operation under way must end by, and the timer that closes the socket once it has passed.
    // Moving the deadline costs no timer operation: the timer wakes at most one step ahead and looks again.
    asio::steady_timer watchdog;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool finished = false;
    // Read by the owning `Connections` from other threads. A connection is idle, busy from a request read
    // whole until its response is written, or evicted: closed to make room, so a request read meanwhile is
    // not run. Only an idle one becomes busy or evicted, so the two never meet.
    enum Phase : int { idle, busy, evicted };
    std::atomic<int> phase{idle};
    std::atomic<std::chrono::steady_clock::rep> idle_since{std::chrono::steady_clock::now().time_since_epoch().count()};
    // The bytes held for the request being read: the buffer, and the body once its head has been let in.
    std::atomic<std::size_t> held{0};
};

// The open connections, so that at the cap (or when descriptors run out) the one idle the longest is
// closed to make room.
class Connections {
public:
    explicit Connections(std::size_t cap) : cap_(cap) {}

    // Registers a new connection, first closing the longest-idle one when the cap is reached; false when
    // every open connection is in the middle of a request, and the new one is to be dropped.
    bool admit(std::shared_ptr<Connection> const& connection) {
        std::lock_guard lock(mutex_);
        if (open_.size() >= cap_ && !evict_longest_idle())
            return false;
        open_.push_back(connection);
        return true;
    }

    void remove(Connection const* connection) {
        std::lock_guard lock(mutex_);
        std::erase_if(open_, [&](auto const& c) { return c.get() == connection; });
    }

    // False when the connection was chosen to make room before it became busy: its close is on the way.
    bool set_busy(Connection& connection, bool busy) {
        int expected = busy ? Connection::idle : Connection::busy;
        connection.phase.compare_exchange_strong(expected, busy ? Connection::busy : Connection::idle);
        return expected != Connection::evicted;
    }

    // Its idle time runs from its answer being ready, before the answer is written: a client that has read
    // one connection's answer and then uses another finds the first one idle the longer.
    void answered(Connection& connection) {
        connection.idle_since.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                    std::memory_order_relaxed);
    }

    void close_longest_idle() {
        std::lock_guard lock(mutex_);
        evict_longest_idle();
    }

    std::size_t held_bytes() {
        std::lock_guard lock(mutex_);
        std::size_t sum = 0;
        for (auto const& c : open_)
            sum += c->held.load(std::memory_order_relaxed);
        return sum;
    }

private:
    bool evict_longest_idle() {
        for (;;) {
            auto longest = open_.end();
            auto longest_since = std::chrono::steady_clock::rep{};
            for (auto it = open_.begin(); it != open_.end(); ++it) {
                if ((*it)->phase.load() != Connection::idle)
                    continue;
                auto since = (*it)->idle_since.load(std::memory_order_relaxed);
                if (longest == open_.end() || since < longest_since) {
                    longest = it;
                    longest_since = since;
                }
            }
            if (longest == open_.end())
                return false;
            // It may have become busy since it was looked at; then the next longest idle is chosen.
            int expected = Connection::idle;
            if ((*longest)->phase.compare_exchange_strong(expected, Connection::evicted))
                return close_evicted(longest);
        }
    }

    bool close_evicted(std::vector<std::shared_ptr<Connection>>::iterator longest) {
        auto evicted = std::move(*longest);
        open_.erase(longest);
        // Its session notices the close in the read it waits in, and ends.
        asio::post(evicted->socket.get_executor(), [evicted] {
            boost::system::error_code ignored;
            evicted->socket.close(ignored);
        });
        return true;
    }

    std::size_t const cap_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> open_;
};

// What every request handler shares; written once before the first connection is accepted.
struct RouteState {
    RouteState(App& app, asio::io_context& io, ConnectionLimits limits)
        : app(app), io(io), acceptor(io), limits(limits), connections(limits.max_connections) {}
    App& app;
    asio::io_context& io;
    std::string expected_authorization;
    // A caller with this one is held to the reading tools.
    std::string reading_authorization;
    std::string host_ip;
    std::string host_name;
    tcp::acceptor acceptor;
    ConnectionLimits const limits;
    Connections connections;
};

// Keeps the listener alive with the application.
struct Running {
    std::shared_ptr<RouteState> state;
};

std::string new_token() {
    std::array<unsigned char, limits::token_bytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        ORVO_VERIFY(n > 0 || errno == EINTR);
        if (n > 0)
            filled += static_cast<std::size_t>(n);
    }
    std::string token;
    for (auto b : bytes)
        token += fmt::format("{:02x}", b);
    return token;
}

bool printable(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7E))
            return false;
    }
    return true;
}

Response empty_response(Request const& request, http::status status) {
    Response response{status, request.version()};
    response.keep_alive(request.keep_alive());
    return response;
}

Response json_response(Request const& request, http::status status, std::string body) {
    Response response{status, request.version()};
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    response.keep_alive(request.keep_alive());
    return response;
}

std::string parse_error() { return error_answer(nullptr, parse_error_code, "Parse error"); }

// A 401 names the scheme that is wanted; the token is handed to the server's clients, so there is nothing
// more to point at.
Response unauthorized(Request const& request) {
    auto response = empty_response(request, http::status::unauthorized);
    response.set(http::field::www_authenticate, "Bearer");
    return response;
}

// A message that is no request and no notification: not an object, or without a method named by a text.
// Its answer carries its id when it has one, null otherwise.
std::optional<std::string> invalid_request(json const& message) {
    if (message.is_object()) {
        auto method = message.find("method");
        if (method != message.end() && method->is_string())
            return std::nullopt;
        auto id = message.find("id");
        return error_answer(id == message.end() ? json(nullptr) : *id, invalid_request_code, "Invalid Request");
    }
    return error_answer(nullptr, invalid_request_code, "Invalid Request");
}

// A client names the revision it speaks on every request after the first; one this server does not speak
// is refused before anything runs. Without the header the request is read as before.
std::optional<Response> unsupported_protocol(Request const& request) {
    auto header = request.find("MCP-Protocol-Version");
    if (header == request.end())
        return std::nullopt;
    auto asked = std::string_view(header->value().data(), header->value().size());
    if (std::find(protocol_versions.begin(), protocol_versions.end(), asked) != protocol_versions.end())
        return std::nullopt;
    return json_response(request, http::status::bad_request,
                         error_answer(nullptr, invalid_request_code,
                                      fmt::format("Unsupported MCP-Protocol-Version \u201C{}\u201D; this server speaks "
                                                  "{}, {} and {}",
                                                  unicode::clip(unicode::to_utf8_lossy(asked), 40),
                                                  protocol_versions[0], protocol_versions[1], protocol_versions[2])));
}

// Answers a message or a batch, the messages of a batch one after another; 202 when nothing produced a
// response. `handle` answers an awaitable optional answer per message, as the bytes to send; it sees only
// requests and notifications, as a message that is neither is answered Invalid Request here.
template <class Handle>
asio::awaitable<Response> answer_messages(Request const& request, Handle handle) {
    auto body = json_parse::parse_or_discard(request.body());
    if (body.is_discarded())
        co_return json_response(request, http::status::bad_request, parse_error());
    // A single message that is no request, and an empty batch, are refused as a body that is no JSON is.
    if (!body.is_array() || body.empty())
        if (auto invalid = invalid_request(body))
            co_return json_response(request, http::status::bad_request, std::move(*invalid));
    if (body.is_array()) {
        std::string responses;
        for (auto& message : body) {
            auto response = invalid_request(message);
            if (!response) {
                auto answer = handle(std::move(message));
                response = co_await std::move(answer);
            }
            if (response) {
                responses += responses.empty() ? '[' : ',';
                responses += *response;
            }
        }
        if (responses.empty())
            co_return empty_response(request, http::status::accepted);
        responses += ']';
        co_return json_response(request, http::status::ok, std::move(responses));
    }
    auto answer = handle(std::move(body));
    if (auto response = co_await std::move(answer))
        co_return json_response(request, http::status::ok, std::move(*response));
    co_return empty_response(request, http::status::accepted);
}

// The headers every request is checked by, each its first occurrence, read in one pass over the fields.
struct GuardHeaders {
    std::optional<std::string_view> authorization, origin, host;
};

GuardHeaders guard_headers(Request const& request) {
    GuardHeaders found;
    for (auto const& f : request) {
        std::optional<std::string_view>* slot = nullptr;
        switch (f.name()) {
        case http::field::authorization: slot = &found.authorization; break;
        case http::field::origin: slot = &found.origin; break;
        case http::field::host: slot = &found.host; break;
        default: continue;
        }
        if (!*slot)
            *slot = std::string_view(f.value().data(), f.value().size());
    }
    return found;
}

// A Host other than this server's own address means the page that sent it was reached through another
// name (DNS rebinding); such requests never reach a tool.
bool host_allowed(RouteState const& state, std::optional<std::string_view> host) {
    return host && (*host == state.host_ip || *host == state.host_name);
}

asio::awaitable<Response> desktop_endpoint(RouteState& state, Request const& request) {
    auto headers = guard_headers(request);
    if (!headers.authorization)
        co_return unauthorized(request);
    // Both compared whole, whichever matches.
    bool full = constant_time_equal(*headers.authorization, state.expected_authorization);
    bool reading = constant_time_equal(*headers.authorization, state.reading_authorization);
    if (!full && !reading)
        co_return unauthorized(request);
    auto scope = full ? ToolScope::all : ToolScope::reading;
    if (!origin_allowed(headers.origin) || !host_allowed(state, headers.host))
        co_return empty_response(request, http::status::forbidden);
    if (auto refused = unsupported_protocol(request))
        co_return std::move(*refused);
    // The usual call is read without building the request's tree; any other body is read whole.
    if (auto call = read_quick_call(request.body())) {
        auto answering = tool_call_answer(state.app, call->id, std::move(call->name), json::object(), scope);
        co_return json_response(request, http::status::ok, co_await std::move(answering));
    }
    auto answered = answer_messages(request, [&app = state.app, scope](json message) {
        return handle_desktop_request(app, std::move(message), scope);
    });
    co_return co_await std::move(answered);
}

asio::awaitable<Response> lab_endpoint(RouteState& state, Request const& request) {
    auto headers = guard_headers(request);
    if (!headers.authorization || !printable(*headers.authorization))
        co_return unauthorized(request);
    auto registry = state.app.state().try_get<RunRegistry>();
    auto run = registry ? registry->authorize_run(*headers.authorization) : nullptr;
    if (!run)
        co_return unauthorized(request);
    if (!origin_allowed(headers.origin) || !host_allowed(state, headers.host))
        co_return empty_response(request, http::status::forbidden);
    if (auto refused = unsupported_protocol(request))
        co_return std::move(*refused);
    // `run` outlives every message's answer: this frame holds it until the last one is written.
    auto answered = answer_messages(request, [&run](json message) { return run->handle_request(std::move(message)); });
    co_return co_await std::move(answered);
}

// The served route a request's target names, or the refusal of a target or method not served.
struct RouteOf {
    bool desktop = false;
    std::optional<Response> refused;
};

RouteOf route_of(Request const& request) {
    auto target = std::string_view(request.target().data(), request.target().size());
    bool desktop = target == "/tools";
    if (!desktop && target != "/lab/tools")
        return {desktop, empty_response(request, http::status::not_found)};
    if (request.method() != http::verb::post) {
        auto response = empty_response(request, http::status::method_not_allowed);
        response.set(http::field::allow, "POST");
        return {desktop, std::move(response)};
    }
    return {desktop, std::nullopt};
}

// The answer owed to a request from its head alone, before its body is read: a target or method the
// server does not serve, or a token that is missing or wrong. None when the body may be read: so a caller
// without a token makes the server hold no more than the connection's buffer.
std::optional<Response> refused_by_head(RouteState& state, Request const& head) {
    auto routed = route_of(head);
    if (routed.refused)
        return std::move(routed.refused);
    auto authorization = guard_headers(head).authorization;
    if (!authorization)
        return unauthorized(head);
    if (routed.desktop) {
        if (!constant_time_equal(*authorization, state.expected_authorization) &&
            !constant_time_equal(*authorization, state.reading_authorization))
            return unauthorized(head);
        return std::nullopt;
    }
    auto registry = printable(*authorization) ? state.app.state().try_get<RunRegistry>() : nullptr;
    if (!registry || !registry->authorize_run(*authorization))
        return unauthorized(head);
    return std::nullopt;
}

// A tool call is awaited, so a tool that waits holds none of the runtime's threads meanwhile.
asio::awaitable<Response> route(RouteState& state, Request const& request) {
    auto routed = route_of(request);
    if (routed.refused)
        co_return std::move(*routed.refused);
    auto answered = routed.desktop ? desktop_endpoint(state, request) : lab_endpoint(state, request);
    co_return co_await std::move(answered);
}

// "timeout={seconds}", or nothing when the idle time is under a second.
std::string idle_time_text(ConnectionLimits const& limits) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.idle_time).count();
    return seconds > 0 ? fmt::format("timeout={}", seconds) : std::string();
}

// Tells clients when an idle connection will be closed, so they do not send into a closing one.
void announce_idle_time(Response& response, std::string const& idle_time) {
    if (response.keep_alive() && !idle_time.empty())
        response.set(http::field::keep_alive, idle_time);
}

// Answers a request that broke a limit or was no HTTP request, then ends the connection. The peer may still be
// sending the rest of it: that is read and dropped, for a moment and up to a bound, so that the close does not
// reset the connection before the peer has read the answer.
asio::awaitable<void> answer_and_close(Connection& connection, Response response, ConnectionLimits const& limits) {
    auto& stream = connection.socket;
    response.keep_alive(false);
    response.prepare_payload();
    boost::system::error_code ec;
    connection.deadline = std::chrono::steady_clock::now() + limits.write_time;
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return;
    stream.shutdown(tcp::socket::shutdown_send, ec);
    connection.deadline = std::chrono::steady_clock::now() + std::min(limits::linger_time, limits.request_time);
    // The watchdog sleeps towards the write's later deadline; woken, it looks at the new one.
    connection.watchdog.cancel();
    std::array<char, 4096> dropped;
    for (std::size_t read = 0; read < limits::linger_bytes;) {
        read += co_await stream.async_read_some(asio::buffer(dropped), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
    }
}

asio::awaitable<void> refuse_and_close(Connection& connection, FramingRefusal refusal, ConnectionLimits const& limits) {
    // The request line may not have been read, so the refusal names the version this server speaks.
    Response response{refusal.status, 11};
    response.set(http::field::content_type, "text/plain");
    response.body() = refusal.text;
    auto answering = answer_and_close(connection, std::move(response), limits);
    co_await std::move(answering);
}

asio::awaitable<void> session(std::shared_ptr<RouteState> state, std::shared_ptr<Connection> connection) {
    auto const& limits = state->limits;
    auto const idle_time = idle_time_text(limits);
    auto& stream = connection->socket;
    auto expires_after = [&connection](std::chrono::milliseconds time) {
        connection->deadline = std::chrono::steady_clock::now() + time;
    };
    boost::system::error_code ec;
    auto buffer = connection_buffer();
    for (bool first = true;; first = false) {
        // A new connection's first request is timed from the accept; a later one from its first byte.
        if (!first && buffer.size() == 0) {
            expires_after(limits.idle_time);
            auto read = co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
            buffer.commit(read);
        }
        RequestFraming framing;
        expires_after(limits.request_time);
        std::optional<Response> refused;
        for (auto parsed = framing.parse(buffer, ec); parsed != Parsed::complete && parsed != Parsed::failed;
             parsed = framing.parse(buffer, ec)) {
            if (parsed == Parsed::head) {
                // Read the head, check the token, only then take the body. A refused request's body is read
                // (and dropped with it) only when it announced no more than the buffer holds, so the connection
                // can carry on; a larger one is answered at once and the connection closed.
                refused = refused_by_head(*state, framing.parser().get());
                if (refused && !framing.small_body())
                    break;
                framing.take_body();
                continue;
            }
            // Asking for more means the buffer has room left.
            auto room = buffer.max_size() - buffer.size();
            auto read = co_await stream.async_read_some(buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
            buffer.commit(read);
            connection->held.store(buffer.capacity() + framing.body_bytes(), std::memory_order_relaxed);
            if (ec == asio::error::eof)
                framing.end_of_stream(ec);
            if (ec)
                break;
        }
        if (refused && !ec && !framing.parser().is_done()) {
            connection->held.store(0, std::memory_order_relaxed);
            auto refusing = answer_and_close(*connection, std::move(*refused), limits);
            co_await std::move(refusing);
            break;
        }
        if (ec) {
            if (auto refusal = framing.refusal(ec)) {
                auto refusing = refuse_and_close(*connection, *refusal, limits);
                co_await std::move(refusing);
            }
            break;
        }
        // The tool call has no deadline of its own; the write that follows gets one.
        connection->deadline = std::chrono::steady_clock::time_point::max();
        if (!state->connections.set_busy(*connection, true))
            break;
        Request request = framing.parser().release();
        connection->held.store(buffer.capacity(), std::memory_order_relaxed);
        Response response;
        if (refused) {
            response = std::move(*refused);
        } else {
            auto routed = route(*state, request);
            response = co_await std::move(routed);
        }
        announce_idle_time(response, idle_time);
        response.prepare_payload();
        bool keep_alive = response.keep_alive();
        state->connections.answered(*connection);
        expires_after(limits.write_time);
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        state->connections.set_busy(*connection, false);
        if (ec || !keep_alive)
            break;
    }
    state->connections.remove(connection.get());
    connection->finished = true;
    connection->watchdog.cancel();
    stream.shutdown(tcp::socket::shutdown_send, ec);
}

// Closes the connection's socket once its deadline has passed; ends with the session.
asio::awaitable<void> watchdog(std::shared_ptr<Connection> connection, std::chrono::steady_clock::duration step) {
    boost::system::error_code ec;
    while (!connection->finished) {
        auto now = std::chrono::steady_clock::now();
        if (now >= connection->deadline) {
            connection->socket.close(ec);
            co_return;
        }
        connection->watchdog.expires_at(std::min(connection->deadline, now + step));
        co_await connection->watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

// How far ahead a watchdog sleeps: no deadline is set further from now than the shortest limit, so the
// watchdog is always awake by the time a newly set deadline passes.
std::chrono::steady_clock::duration watchdog_step(ConnectionLimits const& limits) {
    auto shortest = std::min({limits.request_time, limits.idle_time, limits.write_time});
    return std::max(shortest, std::chrono::milliseconds(1));
}

// Failures that concern the connection being accepted alone: the next accept is tried at once.
bool concerns_one_connection(boost::system::error_code ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::interrupted || ec == asio::error::try_again;
}

// Accepts until the acceptor closes. A failed accept never ends the loop: out of descriptors (EMFILE,
// ENFILE) or memory it closes the longest-idle connection, pauses briefly and tries again.
asio::awaitable<void> accept_loop(std::shared_ptr<RouteState> state) {
    asio::steady_timer pause(state->acceptor.get_executor());
    bool failing = false;
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await state->acceptor.async_accept(asio::make_strand(state->io),
                                                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !state->acceptor.is_open())
            co_return;
        if (ec) {
            if (concerns_one_connection(ec))
                continue;
            if (!failing)
                log::warn(log_target, "MCP server could not accept a connection: {}; trying again", ec.message());
            failing = true;
            state->connections.close_longest_idle();
            pause.expires_after(limits::accept_retry);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (failing)
            log::info(log_target, "MCP server is accepting connections again");
        failing = false;
        // Bound to 127.0.0.1, but a peer from anywhere else is dropped before a byte is read.
        auto peer = socket.remote_endpoint(ec);
        if (ec || !peer.address().is_loopback())
            continue;
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(std::move(socket));
        if (!state->connections.admit(connection))
            continue;
        auto executor = connection->socket.get_executor();
        core::async::spawn(executor, watchdog(connection, watchdog_step(state->limits)), "MCP connection watchdog");
        core::async::spawn(executor, session(state, std::move(connection)), "MCP connection");
    }
}

// Should the loop end otherwise than with the acceptor, no chat session is handed a port nobody answers.
asio::awaitable<void> serve_until_failure(std::shared_ptr<RouteState> state,
                                          std::shared_ptr<chat::engine::McpEndpointHolder> holder) {
    try {
        auto accepting = accept_loop(std::move(state));
        co_await std::move(accepting);
    } catch (...) {
        holder->set(std::nullopt);
        throw;
    }
}

}  // namespace

bool origin_allowed(std::optional<std::string_view> origin) {
    if (!origin)
        return true;
    // A byte no browser writes in an Origin is no origin we could judge: refused, not waved through.
    if (!printable(*origin))
        return false;
    auto value = unicode::trim(*origin);
    if (value.empty())
        return false;
    for (char& c : value)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (value == "null")
        return true;
    if (value.size() <= 6)
        return false;
    std::string_view authority = value;
    if (authority.starts_with("http://"))
        authority.remove_prefix(7);
    else if (authority.starts_with("https://"))
        authority.remove_prefix(8);
    else
        return false;
    std::string_view host, port;
    if (authority.starts_with("[::1]")) {
        host = authority.substr(0, 5);
        port = authority.substr(5);
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (!port.empty()) {
        if (port.size() < 2 || port[0] != ':')
            return false;
        for (char c : port.substr(1))
            if (c < '0' || c > '9')
                return false;
    }
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

namespace {
bool in_scope(ToolScope scope, std::string_view name) {
    if (scope == ToolScope::all) return true;
    auto const& reading = chat::engine::reading_tool_names;
    return std::find(reading.begin(), reading.end(), name) != reading.end();
}
}  // namespace

asio::awaitable<std::string> tool_call_answer(App& app, json const& id, std::string name, json arguments,
                                              ToolScope scope) {
    if (!in_scope(scope, name))
        co_return tool_answer(id, text_content("This caller may use only Orvo's reading tools, and " + name +
                                               " is not one of them."));
    if (!tools::is_known_tool(name))
        co_return error_answer(id, invalid_params_code, "Unknown tool: " + name);
    ToolResult result;
    try {
        auto called = tools::call_tool(app, std::move(name), std::move(arguments));
        result = co_await std::move(called);
    } catch (...) {
        result = text_content("The tool crashed inside Orvo: " + exception_text(std::current_exception()));
    }
    co_return tool_answer(id, result);
}

asio::awaitable<std::optional<std::string>> handle_desktop_request(App& app, json message, ToolScope scope) {
    if (!message.is_object())
        co_return std::nullopt;
    auto id_member = message.find("id");
    if (id_member == message.end() || id_member->is_null())
        co_return std::nullopt;
    json const& id = *id_member;
    auto method_member = message.find("method");
    if (method_member == message.end() || !method_member->is_string())
        co_return std::nullopt;
    auto const& method = method_member->get_ref<std::string const&>();
    static json const no_params = json::object();
    auto params_member = message.find("params");
    bool has_params = params_member != message.end() && params_member->is_object();
    json const& params = has_params ? *params_member : no_params;

    if (method == "tools/call") {
        std::string name;
        if (auto n = params.find("name"); n != params.end() && n->is_string())
            name = n->get<std::string>();
        json arguments = json::object();
        // The message is this call's own: its arguments move into the call rather than being copied.
        if (has_params)
            if (auto a = params_member->find("arguments"); a != params_member->end() && a->is_object())
                arguments = std::move(*a);
        auto answering = tool_call_answer(app, id, std::move(name), std::move(arguments), scope);
        co_return co_await std::move(answering);
    }
    if (method == "initialize") {
        std::string version = "2025-06-18";
        if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
            auto const& text = asked->get_ref<std::string const&>();
            if (std::find(protocol_versions.begin(), protocol_versions.end(), text) != protocol_versions.end())
                version = text;
        }
        co_return result_answer(id, {{"protocolVersion", version},
                                     {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                     {"serverInfo", {{"name", "mivor"}, {"version", App::version}}},
                                     {"instructions", instructions}});
    }
    if (method == "ping")
        co_return result_answer(id, json::object());
    if (method == "tools/list") {
        auto listed = tools::list_tools();
        if (scope == ToolScope::reading) {
            auto kept = json::array();
            for (auto& tool : listed)
                if (tool.is_object() && tool.contains("name") && tool["name"].is_string() &&
                    in_scope(scope, tool["name"].get_ref<std::string const&>()))
                    kept.push_back(std::move(tool));
            listed = std::move(kept);
        }
        co_return result_answer(id, {{"tools", std::move(listed)}});
    }
    if (method == "prompts/list")
        co_return result_answer(id, {{"prompts", json::array()}});
    if (method == "resources/list")
        co_return result_answer(id, {{"resources", json::array()}});
    if (method == "resources/templates/list")
        co_return result_answer(id, {{"resourceTemplates", json::array()}});
    co_return error_answer(id, method_not_found_code, "Method not found");
}

void register_state(App& app) {
    app.state().manage(std::make_shared<chat::engine::McpEndpointHolder>());
    app.state().manage(std::make_shared<RunRegistry>());
    if (auto sources = app.state().try_get<core::AppInfoSources>())
        sources->mcp_port = [](App& a) -> std::optional<std::uint16_t> {
            auto holder = a.state().try_get<chat::engine::McpEndpointHolder>();
            auto endpoint = holder ? holder->get() : std::nullopt;
            return endpoint ? std::optional<std::uint16_t>(endpoint->port) : std::nullopt;
        };
}

Result<std::uint16_t> serve(App& app) {
    auto holder = app.state().try_get<chat::engine::McpEndpointHolder>();
    if (!holder) {
        register_state(app);
        holder = app.state().try_get<chat::engine::McpEndpointHolder>();
    }
    if (auto running = holder->get())
        return running->port;

    auto token = new_token();
    auto tuned = app.state().try_get<ConnectionLimits>();
    auto state = std::make_shared<RouteState>(app, app.runtime().io(), tuned ? *tuned : ConnectionLimits{});
    boost::system::error_code ec;
    auto bind_failed = [](std::string const& text) {
        return AppError::coded(mcp_bind, fmt::format("Could not open Orvo's local tool server: {}", text));
    };
    tcp::resolver resolver(app.runtime().io());
    auto addresses = resolver.resolve("127.0.0.1", "0", tcp::resolver::numeric_host, ec);
    if (ec)
        return bind_failed(ec.message());
    if (addresses.empty())
        return bind_failed("could not resolve to any address");
    boost::system::error_code last;
    bool bound = false;
    for (auto const& entry : addresses) {
        tcp::acceptor acceptor(app.runtime().io());
        acceptor.open(entry.endpoint().protocol(), last);
        if (!last)
            acceptor.bind(entry.endpoint(), last);
        if (!last)
            acceptor.listen(asio::socket_base::max_listen_connections, last);
        if (last)
            continue;
        state->acceptor = std::move(acceptor);
        bound = true;
        break;
    }
    if (!bound)
        return bind_failed(last.message());
    auto local = state->acceptor.local_endpoint(ec);
    if (ec)
        return AppError::io(std::error_code(ec.value(), std::system_category()));
    auto port = local.port();
    state->expected_authorization = "Bearer " + token;
    auto reading_token = new_token();
    state->reading_authorization = "Bearer " + reading_token;
    state->host_ip = fmt::format("127.0.0.1:{}", port);
    state->host_name = fmt::format("localhost:{}", port);

    app.state().manage(std::make_shared<Running>(Running{state}));
    holder->set(chat::engine::McpEndpoint{port, token, reading_token});
    // The loop ends only with the acceptor.
    core::async::spawn(app.runtime().io().get_executor(), serve_until_failure(state, holder), "Orvo MCP server");
    return port;
}

std::size_t buffered_request_bytes(App& app) {
    auto running = app.state().try_get<Running>();
    return running ? running->state->connections.held_bytes() : 0;
}

void start(App& app) {
    register_state(app);
    auto port = serve(app);
    if (port)
        log::info("mivor_lib", "Orvo MCP server listening on 127.0.0.1:{}", *port);
    else
        log::error("mivor_lib", "MCP server failed to start: {}", port.error().text());
}

}  // namespace orvo::mcp
