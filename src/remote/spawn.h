// Starting a task of remote control that nothing awaits: an exception that escapes it is written to the
// log with what the task was, never dropped.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "common/log.h"
#include "remote/codes.h"

namespace orvo::remote {

template <class Executor>
void spawn_logged(Executor const& executor, boost::asio::awaitable<void> task, std::string what) {
    boost::asio::co_spawn(executor, std::move(task), [what = std::move(what)](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (std::exception const& e) {
            log::error(log_target, "{} failed: {}", what, e.what());
        } catch (...) {
            log::error(log_target, "{} failed", what);
        }
    });
}

}  // namespace orvo::remote
