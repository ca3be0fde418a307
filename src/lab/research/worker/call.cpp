/*
 * Sends one request to a leased worker process and decides from the outcome whether that process
 * lives on. The call variants lead to call_keyed, which checks a worker out of the pool, exchanges
 * the request for an answer and finishes the lease; the simpler variants drop the keys or the
 * sink. One deadline, set at entry, covers both the wait for a worker and the exchange. The two
 * progress classes pass a value through a time throttle, then build an event from its message and
 * percentage.
 */
#include "lab/research/worker/call.h"

#include <cmath>

#include <fmt/format.h>

#include "common/log.h"
#include "lab/home/events.h"
#include "lab/home/with_store.h"
#include "lab/research/worker/redact.h"

namespace orvo::lab::worker {

namespace asio = boost::asio;
using json = nlohmann::json;

asio::awaitable<KeyedReply> call_keyed(App& app, PoolKind pool, std::string method, json params,
                                       std::chrono::milliseconds limit, ProgressSink sink) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto checkout = checkout_worker(deadline, app, pool);
    auto leased = co_await std::move(checkout);
    if (!leased) co_return KeyedReply{std::move(leased).release_error(), nullptr};
    auto lease = std::move(leased).release_value();
    auto* worker = lease.process();
    if (!worker) {
        lease.finish(false);
        co_return KeyedReply{AppError::message("worker lease without a process"), nullptr};
    }
    // Held as a shared pointer because finish gives the process back or destroys it, while the
    // reply still needs the keys afterwards.
    auto keys = worker->keys;
    // A progress line's message is shown as an event title; the worker's secrets never are.
    ProgressSink redacting;
    // Without a sink, redacting stays empty. Otherwise a string message is replaced in a copy, as
    // the value itself is const; values without one go to the sink unchanged.
    if (sink)
        redacting = [sink, keys](json const& value) {
            auto message = value.is_object() ? value.find("message") : value.end();
            if (!value.is_object() || message == value.end() || !message->is_string()) return sink(value);
            auto clean = value;
            clean["message"] = redact(message->get<std::string>(), *keys);
            sink(clean);
        };
    auto exchanged = exchange(*worker, method, params, redacting, deadline);
    auto outcome = co_await std::move(exchanged);
    // An error value alone does not cost the worker its life: unless the transport failed, the
    // process is offered for reuse.
    if (!outcome.transport) {
        lease.finish(true);
        co_return KeyedReply{std::move(outcome.value), std::move(keys)};
    }
    log::warn(log_target, "lab {} worker discarded: {}", pool_name(pool), outcome.value.error().text());
    // The process is ended before the lease is finished, so its slot in the pool stays taken until
    // then. finish(false) drops it instead of making it idle.
    auto killing = terminate(*worker->child, worker_state(app)->timings.terminate_wait);
    co_await std::move(killing);
    lease.finish(false);
    co_return KeyedReply{std::move(outcome.value), std::move(keys)};
}

asio::awaitable<Result<json>> call_with_progress(App& app, PoolKind pool, std::string method, json params,
                                                 std::chrono::milliseconds limit, ProgressSink sink) {
    auto called = call_keyed(app, pool, std::move(method), std::move(params), limit, std::move(sink));
    auto reply = co_await std::move(called);
    co_return std::move(reply.value);
}

asio::awaitable<Result<json>> call(App& app, PoolKind pool, std::string method, json params, std::chrono::milliseconds limit) {
    auto called = call_with_progress(app, pool, std::move(method), std::move(params), limit, ProgressSink{});
    co_return co_await std::move(called);
}

std::string source_label(std::string_view source) {
    if (source == "massive") return "Massive";
    if (source == "cftc") return "CFTC COT";
    if (source == "fred") return "FRED";
    if (source == "sec") return "SEC EDGAR";
    return std::string(source);
}

namespace {

// Whether a value is due: the first always is, later ones once `gap` has passed (not when the clock went back).
bool due(std::mutex& mutex, std::optional<std::chrono::steady_clock::time_point>& last, core::Clock& clock,
         std::chrono::seconds gap) {
    std::lock_guard lock(mutex);
    auto now = clock.now();
    // The stored time moves only when a value is accepted. With a gap of 15 s, values at 0, 10, 15
    // and 29 s are let through at 0 and 15; moving it on refusals too would let a steady stream
    // block itself.
    if (last && (now < *last || now - *last < gap)) return false;
    last = now;
    return true;
}

std::string progress_message(json const& value) {
    if (value.is_object())
        if (auto m = value.find("message"); m != value.end() && m->is_string()) return m->get<std::string>();
    return "working";
}

std::optional<double> progress_pct(json const& value) {
    if (value.is_object())
        if (auto p = value.find("pct"); p != value.end() && p->is_number()) return p->get<double>();
    return std::nullopt;
}

}  // namespace

SyncProgressRecorder::SyncProgressRecorder(App& app, std::string sync_id, std::string source,
                                           std::shared_ptr<core::Clock> clock)
    : app_(app), sync_id_(std::move(sync_id)), source_(std::move(source)), clock_(std::move(clock)) {}

void SyncProgressRecorder::operator()(json const& value) {
    // The throttle is asked first, so a value without a message also uses up the interval, with
    // the text "working".
    if (!due(mutex_, last_, *clock_, std::chrono::seconds(15))) return;
    auto pct = progress_pct(value);
    auto event = events::NewEvent::of("data_sync_progress", fmt::format("{}: {}", source_label(source_), progress_message(value)));
    // JSON has no infinity or NaN, so a non-finite percentage is stored as null, like a missing
    // one.
    json detail = {{"syncId", sync_id_}, {"pct", pct && std::isfinite(*pct) ? json(*pct) : json(nullptr)}};
    record_event_later(app_, events::with_detail(std::move(event), std::move(detail)));
}

BacktestProgressForwarder::BacktestProgressForwarder(LabToolCall call, std::string label, Refs refs,
                                                     std::shared_ptr<core::Clock> clock)
    : call_(std::move(call)), label_(std::move(label)), refs_(std::move(refs)), clock_(std::move(clock)) {}

void BacktestProgressForwarder::operator()(json const& value) {
    if (!due(mutex_, last_, *clock_, std::chrono::seconds(20))) return;
    auto message = progress_message(value);
    auto pct = progress_pct(value);
    // The label "Run", the message "testing" and 42.6 give "Run: testing (43 %)".
    auto title = pct ? fmt::format("{}: {} ({:.0f} %)", label_, message, *pct) : fmt::format("{}: {}", label_, message);
    auto event = events::NewEvent::of("backtest_progress", std::move(title));
    if (!refs_.empty()) event.refs = refs_;
    record_run_event_later(call_, std::move(event));
}

}  // namespace orvo::lab::worker
