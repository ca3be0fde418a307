// The seams through which lab start-up starts the orchestrator loop and the research-runtime task: the
// orchestrator's signal channel and handle, and the entry points those subsystems register beforehand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvo {
class App;
}

namespace orvo::lab::orchestrator {

// What the orchestrator is told; the loop gives each kind its meaning. Start-up sends one Wake before the
// loop runs, which the loop handles like a timer tick.
enum class Signal { Wake };

// Unbounded, many senders, one receiver.
class SignalChannel {
public:
    void send(Signal signal) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(signal);
        }
        ready_.notify_one();
    }
    std::optional<Signal> try_receive() {
        std::lock_guard lock(mutex_);
        return pop();
    }
    // None when `limit` passed without a signal.
    std::optional<Signal> receive_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, limit, [&] { return !queue_.empty(); });
        return pop();
    }

private:
    std::optional<Signal> pop() {
        if (queue_.empty()) return std::nullopt;
        auto signal = queue_.front();
        queue_.pop_front();
        return signal;
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Signal> queue_;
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
