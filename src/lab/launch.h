// The seams through which lab start-up starts the orchestrator loop and the research-runtime task: the
// orchestrator's signal channel and handle, and the entry points those subsystems register beforehand.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/wakeup.h"

namespace orvo {
class App;
}

namespace orvo::lab::orchestrator {

// What the orchestrator is told, one struct per kind; every field is a text. The lab tools and the data sync
// send them; start-up sends one Wake before the loop runs, which the loop handles like a timer tick.
struct HypothesisSubmitted {
    std::string hypothesis_id;
    friend bool operator==(HypothesisSubmitted const&, HypothesisSubmitted const&) = default;
};
struct ReviewSubmitted {
    std::string hypothesis_id;
    std::string review_id;
    friend bool operator==(ReviewSubmitted const&, ReviewSubmitted const&) = default;
};
struct HypothesisRevised {
    std::string hypothesis_id;
    friend bool operator==(HypothesisRevised const&, HypothesisRevised const&) = default;
};
struct HypothesisDecided {
    std::string hypothesis_id;
    std::string by_agent;
    std::string decision;  // lower case: accept, needs_revision, reject, forward, approve_for_testing
    friend bool operator==(HypothesisDecided const&, HypothesisDecided const&) = default;
};
struct TaskDelegated {
    std::string task_id;
    friend bool operator==(TaskDelegated const&, TaskDelegated const&) = default;
};
struct BacktestRequested {
    std::string task_id;  // the Head Backtest Engineer's new task
    friend bool operator==(BacktestRequested const&, BacktestRequested const&) = default;
};
struct BacktestReported {
    std::string backtest_id;
    friend bool operator==(BacktestReported const&, BacktestReported const&) = default;
};
struct AuditSubmitted {
    std::string backtest_id;
    std::string audit_id;
    friend bool operator==(AuditSubmitted const&, AuditSubmitted const&) = default;
};
struct EndEarly {
    std::string session_id;
    std::string reason;
    friend bool operator==(EndEarly const&, EndEarly const&) = default;
};
struct Wake {
    friend bool operator==(Wake const&, Wake const&) = default;
};
using Signal = std::variant<HypothesisSubmitted, ReviewSubmitted, HypothesisRevised, HypothesisDecided, TaskDelegated,
                            BacktestRequested, BacktestReported, AuditSubmitted, EndEarly, Wake>;

// The log's form of a signal: the kind's name and its fields as quoted pairs in braces,
// `ReviewSubmitted { hypothesis_id: "HYP-0001", review_id: "REV-0001" }`; Wake alone.
std::string debug_text(Signal const& signal);

// Unbounded, many senders, one receiver; the receiver's wait holds no thread. Once the receiver closes it,
// sends are refused and what was still queued is dropped.
class SignalChannel {
public:
    // False when the channel is closed.
    bool send(Signal signal) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(signal));
        }
        ready_.notify();
        return true;
    }
    std::optional<Signal> try_receive() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        auto signal = std::move(queue_.front());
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
    // The receiver's side: no more signals are taken.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }

private:
    std::mutex mutex_;
    std::deque<Signal> queue_;
    bool closed_ = false;
    ::orvo::core::Wakeup ready_;
};

// Managed value registered by lab start-up once the loop is started: the sending side of its channel.
struct OrchestratorHandle {
    std::shared_ptr<SignalChannel> channel;
    bool send(Signal signal) const { return channel->send(std::move(signal)); }
};

enum class Delivery { Queued, NoOrchestrator, LoopGone };
// Queues the signal for the orchestrator loop. Without an orchestrator the signal is dropped with a debug
// line naming it; when the loop is gone it is dropped with a warning. Never fails; the answer says which.
Delivery send_signal(App& app, Signal signal);

}  // namespace orvo::lab::orchestrator

namespace orvo::lab {

// Managed value that the orchestrator and the research runtime fill in before lab start-up runs. Each
// entry is called on the asynchronous runtime, starts its task there and returns; nothing waits for it.
struct LabTasks {
    std::function<void(App&, std::shared_ptr<orchestrator::SignalChannel>)> orchestrator_loop;
    std::function<void(App&)> research_runtime;
};

}  // namespace orvo::lab
