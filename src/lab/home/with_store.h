// Lab store work an asynchronous task awaits: it runs on the runtime's blocking pool, or on the store lane (one
// strand of that pool) that lab tool calls run on, and takes the store lock there, so no thread of the
// asynchronous pool ever waits on that lock; the task resumes on its own executor with the work's value.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/blocking.h"
#include "lab/home/run_context.h"
#include "lab/home/state.h"

namespace orvo::lab {

// Lab tool calls run on this strand of the blocking pool: their steps follow one another on a thread that
// stays warm, rather than each waking a thread of its own to wait for the store lock.
using StoreLane = boost::asio::strand<boost::asio::thread_pool::executor_type>;
StoreLane store_lane(App& app);

// `work()` on the store lane: in place when the caller already runs there, else awaited from it.
template <class F>
auto on_store_lane(App& app, F work) -> boost::asio::awaitable<decltype(work())> {
    auto lane = store_lane(app);
    if (lane.running_in_this_thread())
        co_return work();
    auto running = core::run_on(lane, std::move(work));
    co_return co_await std::move(running);
}

// `work(store)` with the store lock held. Pass a named lambda (see core::run_blocking); it must answer a value.
template <class F>
auto with_store(App& app, std::shared_ptr<LabState> lab, F work)
    -> boost::asio::awaitable<decltype(work(std::declval<store::LabStore&>()))> {
    auto locked = [lab = std::move(lab), work = std::move(work)]() mutable {
        auto guard = lab->store();
        return work(*guard);
    };
    auto running = core::run_blocking(app, std::move(locked));
    co_return co_await std::move(running);
}

// Synchronous work that takes the store lock itself (a whole tool step, say), run the same way.
template <class F>
auto off_async(App& app, F work) -> boost::asio::awaitable<decltype(work())> {
    if constexpr (std::is_void_v<decltype(work())>) {
        auto done = [work = std::move(work)]() mutable {
            work();
            return true;
        };
        auto running = core::run_blocking(app, std::move(done));
        (void)co_await std::move(running);
    } else {
        auto running = core::run_blocking(app, std::move(work));
        co_return co_await std::move(running);
    }
}

// `record_run_event` for a call that awaits: the event is stored the same way.
inline boost::asio::awaitable<std::optional<events::LabEvent>> record_run_event_off_async(LabToolCall const& call,
                                                                                         events::NewEvent event) {
    auto record = [&call, event = std::move(event)]() mutable { return record_run_event(call, std::move(event)); };
    auto recording = off_async(*call.app, std::move(record));
    co_return co_await std::move(recording);
}

}  // namespace orvo::lab
