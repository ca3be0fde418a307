// Runs blocking work of the connection (child processes, the key check) on the blocking pool and resumes the
// awaiting coroutine on its own executor. The work answers a `Result`; an exception becomes its error.
#pragma once

#include <exception>

#include <boost/asio/awaitable.hpp>

#include "core/blocking.h"

namespace orvo::claude::detail {

// Callers pass named lambdas, not temporaries: GCC 12 destroys the captures of a temporary inside a co_await
// expression twice.
template <class F>
auto on_blocking_pool(App& app, F work) -> boost::asio::awaitable<decltype(work())> {
    using R = decltype(work());
    auto guarded = [work = std::move(work)]() mutable -> R {
        try {
            return work();
        } catch (std::exception const& e) {
            return AppError::message(e.what());
        }
    };
    auto ran = core::run_blocking(app, std::move(guarded));
    co_return co_await std::move(ran);
}

}  // namespace orvo::claude::detail
