// Runs blocking work of the connection (child processes, the key check) on the blocking pool and resumes the
// awaiting coroutine on its own executor. The work answers a `Result`; an exception becomes its error.
#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.h"
#include "core/runtime.h"

namespace orvo::claude::detail {

// Callers pass named lambdas, not temporaries: GCC 12 destroys the captures of a temporary inside a co_await
// expression twice.
template <class F>
auto on_blocking_pool(App& app, F work) -> boost::asio::awaitable<decltype(work())> {
    namespace asio = boost::asio;
    using R = decltype(work());
    auto out = std::make_shared<std::optional<R>>();
    auto initiation = [&app, work = std::move(work), out](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler);
        asio::post(app.runtime().blocking(), [work = std::move(work), out, handler = std::move(handler), ex]() mutable {
            try {
                out->emplace(work());
            } catch (std::exception const& e) {
                out->emplace(AppError::message(e.what()));
            }
            asio::post(ex, std::move(handler));
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    R result = std::move(**out);
    out.reset();
    co_return result;
}

}  // namespace orvo::claude::detail
