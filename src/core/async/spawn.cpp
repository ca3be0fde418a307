/*
 * Launches coroutines detached from their caller. The `App` overload makes a new strand over the
 * runtime's io context and delegates to the executor overload, whose completion handler does the
 * logging.
 */
#include "core/async/spawn.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/exception_text.h"
#include "common/log.h"
#include "core/app.h"
#include "core/runtime.h"

namespace orvo::core::async {

namespace asio = boost::asio;

void spawn(App& app, asio::awaitable<void> task, char const* what) {
    spawn(asio::make_strand(app.runtime().io()), std::move(task), what);
}

void spawn(asio::any_io_executor executor, asio::awaitable<void> task, char const* what) {
    // A null `error` means a normal end, which logs nothing.
    asio::co_spawn(std::move(executor), std::move(task), [what](std::exception_ptr error) {
        if (error)
            log::error(log_target, "task {} failed: {}", what, exception_text(error));
    });
}

}  // namespace orvo::core::async
