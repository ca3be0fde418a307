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

#include <atomic>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "core/wakeup.h"
#include "lab/roster.h"
#include "lab/runner/types.h"
#include "lab/state.h"
#include "lab/store/sessions.h"

namespace orvo {
class App;
}

namespace orvo::lab::orchestrator {

// What the lab tools and the data sync tell the orchestrator, one struct per kind; every field is a text.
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

// What an availability probe checks.
enum class ProbeKind { Claude, Runtime };

// The session commands of the owner. Start carries what the start command resolved: the length in seconds
// and whether the session runs on per-token API billing.
struct StartRequest {
    std::string mission_id;
    std::optional<std::string> name;
    store::SessionLength length = store::SessionLength::OneHour;
    std::int64_t duration_secs = 0;
    bool api_mode = false;
};
struct PauseRequest {
    std::string session_id;
};
struct ResumeRequest {
    std::string session_id;
};
struct StopRequest {
    std::string session_id;
};
using SessionCommand = std::variant<StartRequest, PauseRequest, ResumeRequest, StopRequest>;
using SessionAnswer = Result<store::LabSession>;

// The one-shot answer of a session command: the loop puts one answer; a sender dropped without one closes it.
class ReplySlot {
public:
    void put(SessionAnswer answer) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            answer_ = std::move(answer);
            done_ = true;
        }
        ready_.notify();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify();
    }
    // None when the sender went away without answering.
    boost::asio::awaitable<std::optional<SessionAnswer>> take() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (done_) co_return std::move(answer_);
            }
            auto woken = ready_.wait();
            co_await std::move(woken);
        }
    }

private:
    std::mutex mutex_;
    bool done_ = false;
    std::optional<SessionAnswer> answer_;
    ::orvo::core::Wakeup ready_;
};

class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            drop();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    ~ReplySender() { drop(); }
    void send(SessionAnswer answer) {
        if (auto slot = std::exchange(slot_, nullptr)) slot->put(std::move(answer));
    }

private:
    void drop() {
        if (auto slot = std::exchange(slot_, nullptr)) slot->close();
    }
    std::shared_ptr<ReplySlot> slot_;
};

struct Control {
    SessionCommand command;
    ReplySender reply;
};
struct ProbeResult {
    std::optional<std::string> detail;
    ProbeKind kind = ProbeKind::Claude;
    bool available = false;
};
struct Recover {};

// The channel's item: everything that should change what the research sessions do.
using OrchestratorMsg = std::variant<Signal, runner::RunFinished, Control, ProbeResult, Recover>;

// Unbounded, many senders, one receiver; the receiver's wait holds no thread. Once closed, sends are
// refused and what was still queued is dropped (a queued command's answer closes with it).
class SignalChannel {
public:
    // False when the channel is closed.
    bool send(OrchestratorMsg message) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(message));
        }
        ready_.notify();
        return true;
    }
    std::optional<OrchestratorMsg> try_receive() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        auto message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }
    // None when `deadline` passed without a message or the channel closed.
    boost::asio::awaitable<std::optional<OrchestratorMsg>> receive_until(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (auto message = try_receive()) co_return message;
            if (closed()) co_return std::nullopt;
            auto woken = ready_.wait_until(deadline);
            if (!co_await std::move(woken)) co_return try_receive();
        }
    }
    boost::asio::awaitable<std::optional<OrchestratorMsg>> receive_for(std::chrono::milliseconds limit) {
        return receive_until(std::chrono::steady_clock::now() + limit);
    }
    void close() {
        std::deque<OrchestratorMsg> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(queue_);
        }
        ready_.notify();
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<OrchestratorMsg> queue_;
    bool closed_ = false;
    ::orvo::core::Wakeup ready_;
};

// The last roster sent on lab://agents, as compared: agent, status, current task.
struct AgentSignature {
    std::string agent_id;
    registry::AgentStatus status = registry::AgentStatus::Idle;
    std::optional<std::string> task_id;
    friend bool operator==(AgentSignature const&, AgentSignature const&) = default;
};

// Managed value registered once the orchestrator starts: the sending side of its channel, the attempts
// running per task, the last published roster, the cached data-source text and the closing flag. Its
// mutexes are short-lived and never held together nor with the lab store lock.
struct OrchestratorHandle {
    explicit OrchestratorHandle(std::shared_ptr<SignalChannel> sender) : channel(std::move(sender)) {}
    std::shared_ptr<SignalChannel> channel;
    std::mutex running_mutex;
    std::unordered_map<std::string, std::shared_ptr<mcp::RunHandle>> running;
    std::mutex roster_mutex;
    std::optional<std::vector<AgentSignature>> published_roster;
    std::mutex sources_mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> sources;
    std::atomic<bool> closing{false};

    bool send(OrchestratorMsg message) const { return channel->send(std::move(message)); }
};

enum class Delivery { Queued, NoOrchestrator, LoopGone };
// Queues the signal for the orchestrator loop. Without an orchestrator the signal is dropped with a debug
// line naming it; when the loop is gone it is dropped with a warning. Never fails; the answer says which.
Delivery send_signal(App& app, Signal signal);

}  // namespace orvo::lab::orchestrator

namespace orvo::lab {

// Managed value that the orchestrator and the research runtime fill in before lab start-up runs. Each
// entry starts its task (the loop on a thread of its own, the runtime check on the asynchronous runtime)
// and returns; nothing waits for it.
struct LabTasks {
    std::function<void(App&, std::shared_ptr<orchestrator::SignalChannel>)> orchestrator_loop;
    std::function<void(App&)> research_runtime;
};

}  // namespace orvo::lab
