// The seams through which lab start-up starts the orchestrator loop and the research-runtime task: the
// orchestrator's signal channel and handle, and the entry points those subsystems register beforehand.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/wakeup.h"

namespace orvo {
class App;
}

namespace orvo::lab::orchestrator {

// What the orchestrator is told; the loop gives each kind its meaning. Start-up sends one Wake before the
// loop runs, which the loop handles like a timer tick.
enum class Signal { Wake };

// Unbounded, many senders, one receiver; the receiver's wait holds no thread.
class SignalChannel {
public:
    void send(Signal signal) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(signal);
        }
        ready_.notify();
    }
    std::optional<Signal> try_receive() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        auto signal = queue_.front();
        queue_.pop_front();
        return signal;
    }
    // None when `limit` passed without a signal.
    boost::asio::awaitable<std::optional<Signal>> receive_for(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto signal = try_receive()) co_return signal;
            auto woken = ready_.wait_until(deadline);
            if (!co_await std::move(woken)) co_return try_receive();
        }
    }

private:
    std::mutex mutex_;
    std::deque<Signal> queue_;
    core::Wakeup ready_;
};

// Managed value registered by lab start-up once the loop is started: the sending side of its channel.
struct OrchestratorHandle {
    std::shared_ptr<SignalChannel> channel;
    void send(Signal signal) const { channel->send(signal); }
};

}  // namespace orvo::lab::orchestrator

namespace orvo::lab {

// Managed value that the orchestrator and the research runtime fill in before lab start-up runs. Each
// entry is called on the asynchronous runtime, starts its task there and returns; nothing waits for it.
struct LabTasks {
    std::function<void(App&, std::shared_ptr<orchestrator::SignalChannel>)> orchestrator_loop;
    std::function<void(App&)> research_runtime;
};

}  // namespace orvo::lab
