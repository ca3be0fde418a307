/*
 * Exposes the cloud requests as coroutine commands and makes one delayed price request. A command
 * checks its arguments first, then packs the request into a closure and awaits it through
 * `core::run_blocking`, because the client functions block their thread. The closures hold `app`
 * by reference, so the application must outlive every running command. Errors from the client are
 * returned to the caller unchanged, while the delayed request only logs them.
 */
#include "cloud/commands.h"

#include <exception>
#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cloud/client.h"
#include "cloud/codes.h"
#include "cloud/log_target.h"
#include "common/log.h"
#include "core/app.h"
#include "core/args.h"
#include "core/async/spawn.h"
#include "core/blocking.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "core/runtime.h"

namespace orvo::cloud {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using Answer = asio::awaitable<Result<json>>;

// Registers an account first if the installation has none, so merely asking for the account can
// create one.
Answer cloud_account(App& app, core::Args) {
    auto work = [&app]() -> Result<json> {
        auto token = TRY(ensure_account(app));
        return send_get(app, "/v1/account", std::move(token));
    };
    auto task = core::run_blocking(app, std::move(work));
    co_return co_await std::move(task);
}

// Sends no token, so showing prices doesn't register an account.
Answer cloud_prices(App& app, core::Args) {
    auto work = [&app]() -> Result<json> { return send_get(app, "/v1/prices", std::nullopt); };
    auto task = core::run_blocking(app, std::move(work));
    co_return co_await std::move(task);
}

Answer cloud_checkout(App& app, core::Args args) {
    auto amount = args.required<double>("amountUsd");
    if (!amount) co_return amount.error();
    // Written as a negated range so that NaN is refused too: both comparisons are false for it,
    // whereas `< 1 || > 500` would let it pass. 1 and 500 are accepted, 0.99 is not.
    if (!(*amount >= 1.0 && *amount <= 500.0))
        co_return AppError::coded(codes::bad_amount, "Choose an amount between $1 and $500.");
    // The body is built here and owned by the closure, so the blocking work doesn't depend on
    // `args`.
    auto work = [&app, body = json{{"amountUsd", *amount}}]() -> Result<json> {
        return send_authorized(app, "POST", "/v1/checkout", body);
    };
    auto task = core::run_blocking(app, std::move(work));
    co_return co_await std::move(task);
}

// Arguments are read in turn and the first bad one is returned. The threshold and amount are
// required even when `enabled` is false, and their ranges are left to the service, whose refusal
// comes back through `read_response`.
Answer cloud_set_auto_topup(App& app, core::Args args) {
    auto enabled = args.required<bool>("enabled");
    if (!enabled) co_return enabled.error();
    auto threshold = args.required<double>("thresholdUsd");
    if (!threshold) co_return threshold.error();
    auto amount = args.required<double>("amountUsd");
    if (!amount) co_return amount.error();
    auto work = [&app, body = json{{"enabled", *enabled}, {"thresholdUsd", *threshold}, {"amountUsd", *amount}}]()
        -> Result<json> { return send_authorized(app, "PUT", "/v1/account/auto-topup", body); };
    auto task = core::run_blocking(app, std::move(work));
    co_return co_await std::move(task);
}

asio::awaitable<void> prefetch(App& app) {
    asio::steady_timer timer(app.runtime().io(), options(app).prefetch_delay);
    boost::system::error_code waited;
    // `redirect_error` puts a cancelled wait into `waited` instead of throwing, so the coroutine
    // ends quietly without sending anything.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    if (waited) co_return;
    auto work = [&app]() -> Result<long> {
        auto const& opts = options(app);
        http::Request request;
        request.url = opts.base_url + "/v1/prices";
        request.total_limit = opts.request_limit;
        // Only the status is used below, so the body is not read and `read_response` has no part
        // in this request.
        request.read_body = false;
        auto answer = shared_client().send(request, opts);
        if (!answer) return answer.error();
        return answer->status;
    };
    auto task = core::run_blocking(app, std::move(work));
    auto status = co_await std::move(task);
    if (!status)
        log::warn(log_target, "Orvo Cloud unreachable: {}", status.error().text());
    else if (*status < 200 || *status > 299)
        log::warn(log_target, "Orvo Cloud answered {}", http::status_text(*status));
}

}  // namespace

void register_commands(core::Dispatcher& dispatcher) {
    core::add_coroutine(dispatcher, "cloud_account", cloud_account);
    core::add_coroutine(dispatcher, "cloud_prices", cloud_prices);
    core::add_coroutine(dispatcher, "cloud_checkout", cloud_checkout);
    core::add_coroutine(dispatcher, "cloud_set_auto_topup", cloud_set_auto_topup);
}

void prefetch_prices(App& app) {
    core::async::spawn(app, prefetch(app), "price request");
}

}  // namespace orvo::cloud
