// Awaiting blocking work: it runs on the runtime's blocking pool while the awaiting coroutine holds no
// thread, and the coroutine resumes on its own executor with the work's value or its exception.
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

namespace orvo::core {

// Callers pass named lambdas, not temporaries: GCC 12 destroys the captures of a temporary inside a co_await
// expression twice.
//
// `work()` on the executor `where_of()` answers when the work is posted. The waiting frame keeps no copy of that
// executor: a task still waiting when the runtime stops is dropped after the pools, and a strand must not outlive
// its pool.
template <class WhereOf, class F>
auto run_posted(WhereOf where_of, F work) -> boost::asio::awaitable<decltype(work())> {
    namespace asio = boost::asio;
    using R = decltype(work());
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    auto out = std::make_shared<Outcome>();
    auto initiation = [&where_of, &work, out](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        asio::post(where_of(), [work = std::move(work), out, handler = std::move(handler), ex]() mutable {
            try {
                out->value.emplace(work());
            } catch (...) {
                out->error = std::current_exception();
            }
            asio::post(ex, std::move(handler));
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    if (out->error)
        std::rethrow_exception(out->error);
    R result = std::move(*out->value);
    out.reset();
    co_return result;
}

template <class Executor, class F>
auto run_on(Executor where, F work) -> boost::asio::awaitable<decltype(work())> {
    auto where_of = [where] { return where; };
    auto running = run_posted(where_of, std::move(work));
    co_return co_await std::move(running);
}

template <class F>
auto run_blocking(App& app, F work) -> boost::asio::awaitable<decltype(work())> {
    auto running = run_on(app.runtime().blocking().get_executor(), std::move(work));
    co_return co_await std::move(running);
}

}  // namespace orvo::core
