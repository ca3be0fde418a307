// Registering async commands written as coroutines on the shared runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/args.h"
#include "core/async/spawn.h"
#include "core/dispatcher.h"
#include "common/exception_text.h"
#include "common/log.h"
#include "core/runtime.h"

namespace orvo::core {

template <class Json>
using CoroutineCommandOf = std::function<boost::asio::awaitable<Result<Json>>(App&, Args)>;
using CoroutineCommandFn = CoroutineCommandOf<nlohmann::json>;

// The task reads its arguments inside itself and replies when it ends; nothing cancels it. `Json` is
// nlohmann::ordered_json for answers whose members keep the record's order.
template <class Json>
void add_coroutine_of(Dispatcher& dispatcher, std::string_view name, CoroutineCommandOf<Json> handler) {
    dispatcher.add_raw(name, [handler = std::move(handler), name](App& app, Invocation call) {
        auto args = call.args;
        auto reply = std::make_shared<ReplyHandle>(std::move(call.reply));
        // A command that throws is answered with the failure, and logged under its name; what fails after the
        // answer is logged by the task.
        auto command = [](CoroutineCommandOf<Json> handler, App& app, std::shared_ptr<nlohmann::json> args,
                          std::string_view name, std::shared_ptr<ReplyHandle> reply) -> boost::asio::awaitable<void> {
            std::optional<Result<Json>> result;
            try {
                // Named before it is awaited: GCC 12 mishandles a coroutine call with by-value arguments
                // inside a co_await expression.
                auto task = handler(app, Args(name, *args));
                result.emplace(co_await std::move(task));
            } catch (...) {
                auto what = exception_text(std::current_exception());
                log::error("mivor_lib", "command {} failed unexpectedly: {}", name, what);
                result.emplace(AppError::message(what));
            }
            reply->finish(std::move(*result));
        };
        async::spawn(app, command(handler, app, args, name, std::move(reply)), "command");
    });
}

inline void add_coroutine(Dispatcher& dispatcher, std::string_view name, CoroutineCommandFn handler) {
    add_coroutine_of<nlohmann::json>(dispatcher, name, std::move(handler));
}

// A command whose answer is raw bytes (audio), received by the page as an ArrayBuffer.
inline void add_bytes_coroutine(Dispatcher& dispatcher, std::string_view name,
                                CoroutineCommandOf<std::vector<std::uint8_t>> handler) {
    add_coroutine_of<std::vector<std::uint8_t>>(dispatcher, name, std::move(handler));
}

inline void add_ordered_coroutine(Dispatcher& dispatcher, std::string_view name,
                                  CoroutineCommandOf<nlohmann::ordered_json> handler) {
    add_coroutine_of<nlohmann::ordered_json>(dispatcher, name, std::move(handler));
}

}  // namespace orvo::core
