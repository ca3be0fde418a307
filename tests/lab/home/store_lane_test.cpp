// The store lane as the lab store's one owner: work off the lane never reaches the store, a held lane lets
// nothing else in, and work already on the lane goes on in place.
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/async/spawn.h"
#include "lab/home/with_store.h"
#include "lab/store/list_queries.h"
#include "lab/store/store.h"
#include "../lab_found_fixture.h"
#include "support/await.h"
#include "support/processes.h"

namespace orvo::lab::test {
namespace {

// The threadsafe style runs the test binary again for the death check, which suits a process that
// already has the lab's threads running.
TEST(StoreLaneDeathTest, TheStoreOffTheLaneStopsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    RunningLab lab;
    // Calls the state's own accessor, not lab.store(), which would take a hold first. The death
    // counts only if the error output contains the name of the lane check.
    EXPECT_DEATH((void)lab.state().store(), "running_in_this_thread");
}

TEST(StoreLane, AHoldKeepsTheLaneUntilItEnds) {
    RunningLab lab;
    std::mutex mutex;
    std::vector<std::string> order;
    // Called from the test's thread and from the lane, hence the mutex.
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    auto lab_ptr = *lab_state(lab.app());
    std::future<std::optional<bool>> waiting;
    {
        auto held = lab.store();
        ASSERT_TRUE(store::meta_put(*held, "probe", "held"));
        auto write = [&](store::LabStore& store) {
            note("lane");
            return static_cast<bool>(store::meta_put(store, "probe", "lane"));
        };
        // Started while the hold is alive, so the write has to wait. If it got in early, "lane"
        // could be noted before "hold".
        waiting = orvo::test::spawn(lab.app(), with_store(lab_ptr, write));
        note("hold");
    }
    // Must come after the block that ends the hold: waiting inside it would block on work that
    // needs the lane this thread is holding.
    ASSERT_EQ(waiting.get(), std::optional<bool>(true));
    EXPECT_EQ(order, (std::vector<std::string>{"hold", "lane"}));
    // Both writes used the same key, so the remaining value shows which came last.
    EXPECT_EQ(store::meta_get(lab.store()->db(), "probe").release_value(), std::optional<std::string>("lane"));
}

TEST(StoreLane, WorkOnTheLaneReachesTheStoreInPlace) {
    RunningLab lab;
    auto state = *lab_state(lab.app());
    // A task on the lane that awaits the lane again, twice over: each step runs in place, nothing waits.
    auto task = [](App& app, std::shared_ptr<LabState> state) -> boost::asio::awaitable<bool> {
        // Checks the lane through the state and through the app, as both must name the same one,
        // then uses store() directly without a hold.
        auto inner = [&app, state] {
            return state->lane().running_in_this_thread() && store_lane(app).running_in_this_thread() &&
                   static_cast<bool>(store::meta_get(state->store()->db(), "schema_version"));
        };
        auto stepping = on_store_lane(app, inner);
        auto stepped = co_await std::move(stepping);
        auto read = [](store::LabStore& store) { return static_cast<bool>(store::meta_get(store.db(), "schema_version")); };
        auto reading = with_store(state, read);
        co_return stepped && co_await std::move(reading);
    };
    auto on_lane = [&]() -> boost::asio::awaitable<bool> {
        // Puts the task itself on the store lane, which makes its inner awaits the nested case.
        auto running = core::async::spawn_awaited(store_lane(lab.app()), task(lab.app(), state));
        co_return co_await std::move(running);
    };
    EXPECT_TRUE(orvo::test::await(lab.app(), on_lane()));
}

TEST(StoreLane, EventsRecordedLaterArriveInTheirOrder) {
    RunningLab lab;
    for (int i = 0; i < 20; ++i) record_event_later(lab.app(), events::NewEvent::of("k", fmt::format("e{}", i)));
    // Takes the lane for one query and lets go on return, so pending recordings can run between
    // polls. A failed query gives an empty list, and polling goes on.
    auto titles = [&] {
        auto held = lab.store();
        auto listed = store::query_events(*held, {});
        std::vector<std::string> out;
        if (listed)
            for (auto const& event : *listed) out.push_back(event.title);
        return out;
    };
    // Recording finishes after the call returns, so the count is polled; the order is checked once
    // all 20 are there, from e0 at index 0 to e19 at index 19.
    ASSERT_TRUE(orvo::test::eventually([&] { return titles().size() == 20u; }));
    auto stored = titles();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(stored[static_cast<std::size_t>(i)], fmt::format("e{}", i));
}

}  // namespace
}  // namespace orvo::lab::test
