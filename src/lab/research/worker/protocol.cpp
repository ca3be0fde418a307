/*
 * Carries one request to a worker and turns what comes back into an outcome. `exchange` races
 * `talk` against a timer; `talk` writes the request as one JSON line, then reads lines until one
 * with the same id settles the call or the pipe fails. Stray output and lines for other ids are
 * skipped on the way, and progress lines go to the sink. The outcome's `transport` flag separates
 * a worker that answered properly, even with an error, from one whose pipe can't be used again.
 */
#include "lab/research/worker/protocol.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "common/json_parse.h"
#include "common/log.h"
#include "common/unicode.h"
#include "lab/research/worker/codes.h"
#include "lab/research/worker/pool.h"
#include "lab/research/worker/redact.h"

namespace orvo::lab::worker {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json = nlohmann::json;

namespace {

// 64 MiB, counted with the line feed.
constexpr std::size_t line_limit = 67'108'864;
constexpr std::size_t initial_line_capacity = 8'192;
constexpr char const* no_details = "the research runtime reported an error without details";

constexpr std::string_view shared_codes[] = {"data",      "auth",      "network",     "timeout",     "internal",
                                             "not_found", "needs_key", "rate_limit", "bad_request", "needs_contact"};

// For failures that leave the pipe in an unknown state: a later request could meet leftovers of
// this one, so the worker must not be reused.
ExchangeOutcome transport(char const* code, std::string message) {
    return ExchangeOutcome{AppError::coded(code, std::move(message)), true};
}

// Has no time limit of its own; `exchange` ends it by cancellation. The parameters are references
// held across suspensions, so the caller must keep them alive until this finishes.
asio::awaitable<ExchangeOutcome> talk(WorkerProcess& worker, std::string const& method, json const& params,
                                      ProgressSink const& sink) {
    auto pool = pool_name(worker.pool);
    // The counter belongs to the worker and starts at 1, so its requests are "r1", "r2" and so on;
    // a late line from an earlier request can't match the current id.
    auto id = fmt::format("r{}", worker.request_counter++);
    json request = {{"id", id}, {"method", method}, {"params", params}};
    // Without indentation, and with line feeds inside strings escaped, the text is a single line,
    // so the one added below ends the request. Invalid UTF-8 is replaced, where the default
    // handler would throw.
    auto text = request.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    auto [wrote_error, wrote] =
        co_await asio::async_write(*worker.stdin_pipe, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (wrote_error || wrote != text.size()) {
        auto why = wrote_error ? wrote_error.message() : std::string("nothing was written");
        co_return transport(codes::worker_crashed, fmt::format("The research runtime's {} worker stopped before it "
                                                               "received `{}` ({}){}.",
                                                               pool, method, why, worker.tail_text()));
    }

    std::string line;
    line.reserve(initial_line_capacity);
    std::string repaired;
    for (;;) {
        auto reading = read_bounded_line(*worker.stdout_reader, line, line_limit);
        auto read = co_await std::move(reading);
        if (!read)
            co_return transport(codes::worker_crashed,
                                fmt::format("Reading the {} worker's answer failed: {}", pool, read.error().text()));
        if (read->kind == LineRead::Kind::End) {
            // The pipe may close before the stderr logger has stored the worker's last lines; the
            // pause gives it time, so that `tail_text` below can quote them.
            auto pausing = pause(worker.end_pause);
            co_await std::move(pausing);
            co_return transport(codes::worker_crashed, fmt::format("The research runtime's {} worker stopped while running `{}`{}.",
                                                                   pool, method, worker.tail_text()));
        }
        // The dropped line may have been the reply itself, so waiting for another could last until
        // the deadline.
        if (read->kind == LineRead::Kind::TooLong)
            co_return transport(codes::worker_protocol,
                                fmt::format("The {} worker sent a {}-byte line for `{}`, larger than Orvo reads; the "
                                            "worker was restarted.",
                                            pool, read->length, method));
        // The result is a view into `line` or `repaired`; both live outside the loop and stay
        // unchanged until the next read.
        auto decoded = decode_line(line, repaired);
        if (decoded.empty()) continue;
        // Plain text printed to standard output by the worker ends up here too; it is logged and
        // doesn't fail the request.
        auto value = json_parse::parse_or_discard(decoded);
        if (value.is_discarded()) {
            log::debug(log_target, "[lab worker {}] non-JSON output: {}", pool,
                       unicode::clip(redact(decoded, *worker.keys), 200));
            continue;
        }
        // A value that isn't an object gets `end()` as a filler; the check below tests `is_object`
        // first, so the filler is never dereferenced.
        auto line_id = value.is_object() ? value.find("id") : value.end();
        if (!value.is_object() || line_id == value.end() || !line_id->is_string() || line_id->get_ref<std::string const&>() != id) {
            log::debug(log_target, "[lab worker {}] ignored a line for another request", pool);
            continue;
        }
        // Tested before `ok`: a line holding both counts as progress and doesn't end the request.
        if (auto progress = value.find("progress"); progress != value.end()) {
            if (sink) sink(*progress);
            continue;
        }
        auto ok = value.find("ok");
        if (ok == value.end() || !ok->is_boolean())
            co_return transport(codes::worker_protocol, fmt::format("The {} worker answered `{}` without `ok`.", pool, method));
        if (ok->get<bool>()) {
            auto result = value.find("result");
            // A success without `result` is still a success, with null as its value.
            co_return ExchangeOutcome{result == value.end() ? json(nullptr) : std::move(*result), false};
        }
        // Stays empty when the reply has no string `code`; that matches no shared code and so
        // becomes `worker_error`.
        std::string code;
        std::string message = no_details;
        if (auto error = value.find("error"); error != value.end() && error->is_object()) {
            if (auto c = error->find("code"); c != error->end() && c->is_string()) code = c->get<std::string>();
            if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
        }
        // The message is the worker's own text and may quote a key, hence the redaction. The
        // worker kept to the protocol, so this is not a transport error.
        co_return ExchangeOutcome{AppError::coded(std::string(map_error_code(code)), redact(message, *worker.keys)), false};
    }
}

}  // namespace

// Returns the table's own entry and not the argument, so the result outlives the string passed in:
// "timeout" stays "timeout", "oops" becomes `worker_error`.
std::string_view map_error_code(std::string_view code) {
    for (auto shared : shared_codes)
        if (code == shared) return shared;
    return codes::worker_error;
}

asio::awaitable<ExchangeOutcome> exchange(WorkerProcess& worker, std::string const& method, json const& params,
                                          ProgressSink const& sink, std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto talked = talk(worker, method, params, sink);
    auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The side that completes first decides the index; the other is cancelled and awaited before
    // this resumes, so `talk` no longer touches the worker or the references afterwards.
    auto first = co_await (std::move(talked) || std::move(timed_out));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    // The request may be half written or its reply still on the way, so a timeout counts as a
    // transport error.
    co_return transport(codes::timeout, fmt::format("The research runtime did not finish `{}` in time; the {} worker was "
                                                    "stopped and will be restarted.",
                                                    method, pool_name(worker.pool)));
}

}  // namespace orvo::lab::worker
