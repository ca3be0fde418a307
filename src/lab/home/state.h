// LabState, the lab's root object, and `lab::lab_state`, the one way every lab command, tool and task
// reaches it; the record of a failed start; and RunHandle, the cancel handle of a running agent attempt.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/wakeup.h"
#include "lab/home/paths.h"
#include "lab/home/settings.h"
#include "lab/store/store.h"
#include "common/result.h"

namespace orvo {
class App;
class Runtime;
}

namespace orvo::lab {

using StoreLane = boost::asio::strand<boost::asio::thread_pool::executor_type>;

class LabState {
public:
    LabState(LabPaths paths, store::LabStore store, LabSettings settings, StoreLane lane)
        : paths(std::move(paths)), lane_(std::move(lane)), store_(std::move(store)), settings_(std::move(settings)) {}
    LabState(LabState const&) = delete;
    LabState& operator=(LabState const&) = delete;

    LabPaths const paths;

    // The lane that owns the store (see lab/home/with_store.h).
    StoreLane const& lane() const { return lane_; }

    // The store as the code that owns it reaches it: code on the lane, or a thread that holds the lane.
    class StoreRef {
    public:
        store::LabStore& operator*() const { return *store_; }
        store::LabStore* operator->() const { return store_; }

    private:
        friend class LabState;
        explicit StoreRef(store::LabStore* store) : store_(store) {}
        store::LabStore* store_;
    };
    // Every lab.db access goes through it; anywhere else is a fault, and stops the process.
    StoreRef store();

    // The lane held by a thread outside the runtime's pools: the lane's next turn parks there until the hold ends,
    // and meanwhile that thread owns the store. Once the runtime has stopped nothing runs any more, and the hold
    // takes the store at once.
    class LaneHold {
    public:
        LaneHold(LabState& state, Runtime const& runtime);
        LaneHold(LaneHold const&) = delete;
        LaneHold& operator=(LaneHold const&) = delete;
        ~LaneHold();
        store::LabStore& operator*() const { return *state_->store(); }
        store::LabStore* operator->() const { return &**this; }

    private:
        struct Park;
        LabState* state_;
        std::shared_ptr<Park> park_;
    };

    LabSettings settings_copy() const {
        std::shared_lock lock(settings_mutex_);
        return settings_;
    }
    void replace_settings(LabSettings settings) {
        std::unique_lock lock(settings_mutex_);
        settings_ = std::move(settings);
    }
    // Held by the settings update for its whole read-change-store-replace sequence.
    std::mutex& settings_update_lock() { return settings_update_lock_; }

private:
    StoreLane lane_;
    std::atomic<std::thread::id> holder_{};
    store::LabStore store_;
    mutable std::shared_mutex settings_mutex_;
    LabSettings settings_;
    std::mutex settings_update_lock_;
};

// The application's one store lane, made on first use.
StoreLane store_lane(App& app);

// Registered when lab start-up fails; holds the failure's display text.
struct LabStartError {
    std::string text;
};

// The registered LabState, or `not_ready` while the lab starts, or `lab_unavailable` after a failed start.
Result<std::shared_ptr<LabState>> lab_state(App& app);
// Registers the failure of lab start-up unless one is already recorded.
void record_start_error(App& app, std::string text);

namespace settings {
// A copy of the current lab settings; the defaults when the lab is not running.
LabSettings current(App& app);
}  // namespace settings

}  // namespace orvo::lab

namespace orvo::lab {

// The control record of one running lab agent attempt, shared by the runner and whoever cancels it.
class RunHandle {
public:
    RunHandle() = default;
    // The attempt's waits kept by `context`'s executor: a wait still pending when that runtime stops ends with it.
    explicit RunHandle(boost::asio::any_io_executor context) : wakeup_(std::move(context)) {}

    // Records the first reason (an empty one counts) and wakes the attempt; later reasons only wake it.
    void cancel(std::string reason);
    std::optional<std::string> cancel_reason() const;

    // One stored permit: a signal given while nobody waits makes the next wait return at once. The waits
    // hold no thread.
    void wake() { wakeup_.notify(); }
    boost::asio::awaitable<void> wait() { return wakeup_.wait(); }
    // False when `limit` passed without a signal.
    boost::asio::awaitable<bool> wait_for(std::chrono::milliseconds limit) { return wakeup_.wait_for(limit); }

    std::atomic<bool> closing{false};

private:
    mutable std::mutex mutex_;
    std::optional<std::string> cancel_reason_;
    core::Wakeup wakeup_;
};

}  // namespace orvo::lab
