// Registering async commands written as coroutines on the shared runtime.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/args.h"
#include "lib/dispatcher.h"
#include "lib/log.h"
#include "lib/runtime.h"

namespace orvo::lib {

using CoroutineCommandFn = std::function<boost::asio::awaitable<Result<nlohmann::json>>(App&, Args)>;

// The task reads its arguments inside itself and replies when it ends; nothing cancels it.
inline void add_coroutine(Dispatcher& dispatcher, std::string_view name, CoroutineCommandFn handler) {
    // add_raw accepts only commands of the Async kind. The name is captured as a view, so its
    // characters must outlive the registration and each running call; a string literal does.
    dispatcher.add_raw(name, [handler = std::move(handler), name](App& app, Invocation call) {
        auto args = call.args;
        // Shared because both the coroutine and its completion handler may have to answer.
        auto reply = std::make_shared<ReplyHandle>(std::move(call.reply));
        // Set just before the coroutine replies. If finish itself throws, the completion handler
        // sees the flag and does not answer a second time.
        auto answered = std::make_shared<bool>(false);
        boost::asio::co_spawn(
            app.runtime().io(),
            [handler, &app, args, name, reply, answered]() -> boost::asio::awaitable<void> {
                auto result = co_await handler(app, Args(name, *args));
                *answered = true;
                reply->finish(std::move(result));
            },
            [reply, answered, name](std::exception_ptr error) {
                // A null error means the coroutine ended normally and has already replied.
                if (!error || *answered)
                    return;
                std::string what = "unknown error";
                try {
                    // Rethrowing is the way to read an exception_ptr; anything not derived from
                    // std::exception keeps the text "unknown error".
                    std::rethrow_exception(error);
                } catch (std::exception const& e) {
                    what = e.what();
                } catch (...) {
                }
                log::error("mivor_lib", "command {} failed unexpectedly: {}", name, what);
                reply->finish(Result<nlohmann::json>(AppError::message(what)));
            });
    });
}

}  // namespace orvo::lib
