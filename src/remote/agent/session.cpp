// Serving one controller's session: the pairing and switch checks, the operation through desktop
// control, and exactly one answer per request.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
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

// The answer to an operation, or none when the session must end without one.
asio::awaitable<std::optional<Response>> run_op(RemoteState& state, std::uint64_t id, system::ops::SystemOp op,
                                                core::async::Event& stop, core::async::Event& cancel) {
    auto limit = wire::op_time_limit(op);
    // The operation runs as a task of its own, so a stop or a timeout can leave it behind at once.
    using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<Result<nlohmann::json>>)>;
    auto executor = co_await asio::this_coro::executor;
    auto done = std::make_shared<Done>(executor, 1);
    auto running = state.executor_->run(std::move(op));
    auto deliver = [](std::shared_ptr<Done> into, asio::awaitable<Result<nlohmann::json>> work) -> asio::awaitable<void> {
        auto result = std::make_shared<Result<nlohmann::json>>(co_await std::move(work));
        into->try_send(boost::system::error_code{}, std::move(result));
    };
    auto delivering = deliver(done, std::move(running));
    asio::co_spawn(executor, std::move(delivering), [done](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (std::exception const& e) {
            log::warn(agent_log_target, "Orvo agent: an operation failed unexpectedly: {}", e.what());
        } catch (...) {
            log::warn(agent_log_target, "Orvo agent: an operation failed unexpectedly");
        }
        done->try_send(boost::system::error_code{}, nullptr);
    });
    auto finished = done->async_receive(asio::as_tuple(asio::use_awaitable));
    auto timer = core::async::sleep_for(limit);
    auto race = stop.wait() || cancel.wait() || std::move(finished) || std::move(timer);
    auto raced = co_await std::move(race);
    switch (raced.index()) {
    case 0:
    case 1: co_return std::nullopt;
    case 3: co_return refusal(id, "timeout", "That took too long and was stopped.");
    default: break;
    }
    auto [received, outcome] = std::get<2>(raced);
    if (received) co_return std::nullopt;
    // An operation that threw still gets its answer, and the session goes on.
    if (!outcome) co_return refusal(id, "error", "Something went wrong while running that on this PC.");
    auto result = std::move(*outcome);
    if (!result) co_return refusal(id, std::string(result.error().code()), result.error().text());
    co_return Response{.id = id, .ok = true, .result = std::move(result).release_value()};
}

}  // namespace

asio::awaitable<void> serve_session(std::shared_ptr<RemoteState> state, asio::ip::tcp::socket& socket,
                                    transport::SecureChannel& channel, std::string controller_id,
                                    std::string controller_name, std::shared_ptr<core::async::Event> stop) {
    auto number = state->next_session_id_.fetch_add(1);
    auto cancel = std::make_shared<core::async::Event>();
    {
        std::lock_guard lock(state->sessions_mutex_);
        state->session_registry_[number] = SessionEntry{controller_id, controller_name, [cancel] { cancel->set(); }};
    }
    mark_seen(*state, controller_id);
    emit_status(*state);
    log::info(agent_log_target, "Orvo agent: {} connected", controller_name);

    for (bool ending = false; !ending && !stop->is_set() && !cancel->is_set();) {
        // A request is small, so a controller's frame is bounded well below the largest frame.
        auto reading = transport::open(channel.receive, socket, limits::max_request_frame_length);
        auto idle = core::async::sleep_for(state->timings_.session_idle);
        auto race = stop->wait() || cancel->wait() || std::move(reading) || std::move(idle);
        auto raced = co_await std::move(race);
        if (raced.index() != 2) break;
        auto frame = std::move(std::get<2>(raced));
        if (!frame) {
            if (!transport::is_disconnect(frame.error()))
                log::warn(agent_log_target, "Orvo agent: closed the session with {}: {}", controller_name,
                          frame.error().text());
            break;
        }
        auto request = wire::parse_request(frame->str());
        platform::wipe(frame->str());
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
            AgentConfig config;
            {
                std::shared_lock lock(state->agent_config_mutex_);
                config = state->agent_config_;
            }
            auto name = state->display_name();
            auto kind = wire::op_class(request->op->op);
            if (kind == wire::OpClass::Screen && !config.allow_screen) {
                answer = refusal(id, "screen_disabled",
                                 fmt::format("Screen sharing is turned off on {}. Turn on “Allow screen” in Orvo there.",
                                             name));
            } else if (kind == wire::OpClass::Control && !config.allow_control) {
                answer = refusal(
                    id, "control_disabled",
                    fmt::format("Control is turned off on {}. Turn on “Allow control” in Orvo there.", name));
            } else {
                auto ran = run_op(*state, id, std::move(*request->op), *stop, *cancel);
                answer = co_await std::move(ran);
                if (!answer) break;
            }
        }
        // The text lives in this frame: the send only keeps a view of it.
        auto text = wire::render_response(*answer);
        auto sent = transport::send_sealed(channel.send, socket, text);
        if (!co_await std::move(sent)) break;
    }

    {
        std::lock_guard lock(state->sessions_mutex_);
        state->session_registry_.erase(number);
    }
    emit_status(*state);
    log::info(agent_log_target, "Orvo agent: {} disconnected", controller_name);
}

}  // namespace orvo::remote::agent
