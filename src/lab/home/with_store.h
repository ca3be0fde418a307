// Reaching the lab store. Its one owner is the store lane, a strand of the runtime's blocking pool: lab commands,
// tool calls and orchestrator cycles run on it and take the store from LabState; any other task awaits a hop onto
// it. No thread of the asynchronous pool ever waits for the store, and work already on the lane runs in place. A
// thread outside the runtime's pools holds the lane instead (LabState::LaneHold).
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/blocking.h"
#include "lab/home/events.h"
#include "lab/home/run_context.h"
#include "lab/home/state.h"

namespace orvo::lab {

namespace detail {

template <class LaneOf, class F>
auto on_lane(LaneOf lane_of, F work) -> boost::asio::awaitable<decltype(work())> {
    if constexpr (std::is_void_v<decltype(work())>) {
        auto done = [work = std::move(work)]() mutable {
            work();
            return true;
        };
        auto running = on_lane(std::move(lane_of), std::move(done));
        (void)co_await std::move(running);
    } else {
        if (lane_of().running_in_this_thread())
            co_return work();
        auto running = core::run_posted(std::move(lane_of), std::move(work));
        co_return co_await std::move(running);
    }
}

}  // namespace detail

// `work()` on the store lane: in place when the caller already runs there, else awaited from it. Pass a named
// lambda (see core::run_on).
template <class F>
auto on_store_lane(App& app, F work) -> boost::asio::awaitable<decltype(work())> {
    auto running = detail::on_lane([&app] { return store_lane(app); }, std::move(work));
    co_return co_await std::move(running);
}

// `work(store)` on the store lane, the way every task off the lane reaches the store.
template <class F>
auto with_store(std::shared_ptr<LabState> lab, F work)
    -> boost::asio::awaitable<decltype(work(std::declval<store::LabStore&>()))> {
    auto on_lane = [lab, work = std::move(work)]() mutable { return work(*lab->store()); };
    auto running = detail::on_lane([lab] { return lab->lane(); }, std::move(on_lane));
    co_return co_await std::move(running);
}

// `events::record` for a task off the lane: the event is stored on it.
inline boost::asio::awaitable<std::optional<events::LabEvent>> record_event_on_lane(App& app, events::NewEvent event) {
    auto record = [&app, event = std::move(event)]() mutable { return events::record(app, std::move(event)); };
    auto recording = on_store_lane(app, std::move(record));
    co_return co_await std::move(recording);
}

// `record_run_event` for a task off the lane.
inline boost::asio::awaitable<std::optional<events::LabEvent>> record_run_event_on_lane(LabToolCall const& call,
                                                                                       events::NewEvent event) {
    auto record = [&call, event = std::move(event)]() mutable { return record_run_event(call, std::move(event)); };
    auto recording = on_store_lane(*call.app, std::move(record));
    co_return co_await std::move(recording);
}

// `events::record` for synchronous code off the lane that does not wait for the stored event (a worker's
// progress line): the lane stores it in its turn, after what was posted before it.
void record_event_later(App& app, events::NewEvent event);
// `record_run_event` the same way.
void record_run_event_later(LabToolCall call, events::NewEvent event);

}  // namespace orvo::lab
