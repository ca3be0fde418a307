#include "mcp/server.h"

#include <sys/random.h>

#include <array>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

#include "chat/store/unicode_text.h"
#include "lib/app.h"
#include "lib/exception_text.h"
#include "lib/log.h"
#include "lib/runtime.h"
#include "lib/startup_hooks.h"
#include "mcp/endpoint.h"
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
    "Orvo desktop tools for the owner's Windows PC: projects, automations, the Vault, email, apps, notifications, "
    "and (when enabled) screen and input control. Call get_context first when you need the current time, projects "
    "or which capabilities are enabled.";

// What every request handler shares; written once before the first connection is accepted.
struct RouteState {
    RouteState(App& app, asio::io_context& io) : app(app), acceptor(io) {}
    App& app;
    std::string expected_authorization;
    std::string host_ip;
    std::string host_name;
    tcp::acceptor acceptor;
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

std::optional<std::string_view> header(Request const& request, http::field field) {
    auto found = request.find(field);
    if (found == request.end())
        return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
}

Response empty_response(Request const& request, http::status status) {
    Response response{status, request.version()};
    response.keep_alive(request.keep_alive());
    return response;
}

Response json_response(Request const& request, http::status status, json const& body) {
    Response response{status, request.version()};
    response.set(http::field::content_type, "application/json");
    response.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
    response.keep_alive(request.keep_alive());
    return response;
}

json parse_error() { return jsonrpc_error(nullptr, parse_error_code, "Parse error"); }

// Answers a message or a batch; 202 when nothing produced a response.
template <class Handle>
Response answer_messages(Request const& request, Handle const& handle) {
    auto body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded())
        return json_response(request, http::status::bad_request, parse_error());
    if (body.is_array()) {
        auto responses = json::array();
        for (auto const& message : body)
            if (auto response = handle(message))
                responses.push_back(std::move(*response));
        if (responses.empty())
            return empty_response(request, http::status::accepted);
        return json_response(request, http::status::ok, responses);
    }
    if (auto response = handle(body))
        return json_response(request, http::status::ok, *response);
    return empty_response(request, http::status::accepted);
}

// A Host other than this server's own address means the page that sent it was reached through another
// name (DNS rebinding); such requests never reach a tool.
bool host_allowed(RouteState const& state, Request const& request) {
    auto host = header(request, http::field::host);
    return host && (*host == state.host_ip || *host == state.host_name);
}

Response desktop_endpoint(RouteState& state, Request const& request) {
    auto authorization = header(request, http::field::authorization);
    if (!authorization || !constant_time_equal(*authorization, state.expected_authorization))
        return empty_response(request, http::status::unauthorized);
    if (!origin_allowed(header(request, http::field::origin)) || !host_allowed(state, request))
        return empty_response(request, http::status::forbidden);
    return answer_messages(request, [&](json const& message) { return handle_desktop_request(state.app, message); });
}

Response lab_endpoint(RouteState& state, Request const& request) {
    auto authorization = header(request, http::field::authorization);
    if (!authorization || !printable(*authorization))
        return empty_response(request, http::status::unauthorized);
    auto registry = state.app.state().try_get<RunRegistry>();
    auto run = registry ? registry->authorize_run(*authorization) : nullptr;
    if (!run)
        return empty_response(request, http::status::unauthorized);
    if (!origin_allowed(header(request, http::field::origin)) || !host_allowed(state, request))
        return empty_response(request, http::status::forbidden);
    return answer_messages(request, [&](json const& message) { return run->handle_request(message); });
}

Response route(RouteState& state, Request const& request) {
    auto target = std::string_view(request.target().data(), request.target().size());
    bool desktop = target == "/tools";
    if (!desktop && target != "/lab/tools")
        return empty_response(request, http::status::not_found);
    if (request.method() != http::verb::post) {
        auto response = empty_response(request, http::status::method_not_allowed);
        response.set(http::field::allow, "POST");
        return response;
    }
    return desktop ? desktop_endpoint(state, request) : lab_endpoint(state, request);
}

asio::awaitable<void> session(std::shared_ptr<RouteState> state, tcp::socket socket) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(limits::max_header_bytes);
        parser.body_limit(limits::max_body_bytes);
        co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {
            Response response{http::status::payload_too_large, parser.get().version()};
            response.set(http::field::content_type, "text/plain");
            response.body() = "Request body is larger than 2 MiB.";
            response.keep_alive(false);
            response.prepare_payload();
            co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
            break;
        }
        if (ec)
            break;
        Request request = parser.release();
        Response response = route(*state, request);
        response.prepare_payload();
        bool keep_alive = response.keep_alive();
        co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !keep_alive)
            break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<RouteState> state) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted)
            co_return;
        if (ec)
            throw boost::system::system_error(ec);
        // Bound to 127.0.0.1, but a peer from anywhere else is dropped before a byte is read.
        auto peer = socket.remote_endpoint(ec);
        if (ec || !peer.address().is_loopback())
            continue;
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(socket.get_executor(), session(state, std::move(socket)), [](std::exception_ptr error) {
            if (error)
                log::warn(log_target, "MCP connection ended unexpectedly: {}", lib::exception_text(error));
        });
    }
}

}  // namespace

bool origin_allowed(std::optional<std::string_view> origin) {
    if (!origin || !printable(*origin))
        return true;
    auto value = chat::ustr::trim(*origin);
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

std::optional<json> handle_desktop_request(App& app, json const& message) {
    if (!message.is_object())
        return std::nullopt;
    auto id_member = message.find("id");
    if (id_member == message.end() || id_member->is_null())
        return std::nullopt;
    json const& id = *id_member;
    auto method_member = message.find("method");
    if (method_member == message.end() || !method_member->is_string())
        return std::nullopt;
    auto const& method = method_member->get_ref<std::string const&>();
    static json const no_params = json::object();
    auto params_member = message.find("params");
    json const& params = params_member != message.end() && params_member->is_object() ? *params_member : no_params;

    if (method == "initialize") {
        std::string version = "2025-06-18";
        if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
            auto const& text = asked->get_ref<std::string const&>();
            if (text == "2025-11-25" || text == "2025-06-18" || text == "2025-03-26")
                version = text;
        }
        return jsonrpc_result(id, {{"protocolVersion", version},
                                   {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                   {"serverInfo", {{"name", "mivor"}, {"version", "0.3.0"}}},
                                   {"instructions", instructions}});
    }
    if (method == "ping")
        return jsonrpc_result(id, json::object());
    if (method == "tools/list")
        return jsonrpc_result(id, {{"tools", tools::list_tools()}});
    if (method == "tools/call") {
        std::string name;
        if (auto n = params.find("name"); n != params.end() && n->is_string())
            name = n->get<std::string>();
        json arguments = json::object();
        if (auto a = params.find("arguments"); a != params.end() && a->is_object())
            arguments = *a;
        if (!tools::is_known_tool(name))
            return jsonrpc_error(id, invalid_params_code, "Unknown tool: " + name);
        ToolResult result;
        try {
            result = tools::call_tool(app, name, std::move(arguments));
        } catch (...) {
            result = text_content("The tool crashed inside Orvo: " + lib::exception_text(std::current_exception()));
        }
        return jsonrpc_result(id, tools::tool_result(std::move(result)));
    }
    if (method == "prompts/list")
        return jsonrpc_result(id, {{"prompts", json::array()}});
    if (method == "resources/list")
        return jsonrpc_result(id, {{"resources", json::array()}});
    return jsonrpc_error(id, method_not_found_code, "Method not found");
}

void register_state(App& app) {
    app.state().manage(std::make_shared<EndpointHolder>());
    app.state().manage(std::make_shared<RunRegistry>());
    if (auto sources = app.state().try_get<lib::AppInfoSources>())
        sources->mcp_port = [](App& a) -> std::optional<std::uint16_t> {
            auto holder = a.state().try_get<EndpointHolder>();
            auto endpoint = holder ? holder->get() : std::nullopt;
            return endpoint ? std::optional<std::uint16_t>(endpoint->port) : std::nullopt;
        };
}

Result<std::uint16_t> serve(App& app) {
    auto holder = app.state().try_get<EndpointHolder>();
    if (!holder) {
        register_state(app);
        holder = app.state().try_get<EndpointHolder>();
    }
    if (auto running = holder->get())
        return running->port;

    auto token = new_token();
    auto state = std::make_shared<RouteState>(app, app.runtime().io());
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
    state->host_ip = fmt::format("127.0.0.1:{}", port);
    state->host_name = fmt::format("localhost:{}", port);

    app.state().manage(std::make_shared<Running>(Running{state}));
    holder->set(Endpoint{port, token});
    asio::co_spawn(app.runtime().io(), accept_loop(state), [](std::exception_ptr error) {
        if (error)
            log::error(log_target, "Orvo MCP server stopped: {}", lib::exception_text(error));
    });
    return port;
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
