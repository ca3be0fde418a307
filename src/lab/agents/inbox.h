// The orchestrator's inbox: what the lab tools and the data sync tell it, the owner's session commands, the
// runs' ends and probes, the channel that carries them and the handle the orchestrator registers.
#pragma once

#include <chrono>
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
#include "core/async/one_shot.h"
#include "core/async/queue.h"
#include "lab/home/roster.h"
#include "lab/agents/runner/types.h"
#include "lab/home/state.h"
#include "lab/store/sessions.h"

namespace orvo {
class App;
}

namespace orvo::lab::inbox {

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
using SessionReply = ::orvo::core::async::OneShot<SessionAnswer>;

struct Control {
    SessionCommand command;
    SessionReply::Sender reply;
};
struct ProbeResult {
    std::optional<std::string> detail;
    ProbeKind kind = ProbeKind::Claude;
    bool available = false;
};
struct Recover {};

// The channel's item: everything that should change what the research sessions do.
using OrchestratorMsg = std::variant<Signal, runner::RunFinished, Control, ProbeResult, Recover>;

// The orchestrator's channel: unbounded, many senders, one receiver. Once closed (`close_and_clear`), sends
// are refused and what was still queued is dropped (a queued command's answer closes with it).
using OrchestratorQueue = ::orvo::core::async::Queue<OrchestratorMsg>;

// The last roster sent on lab://agents, as compared: agent, status, current task.
struct AgentSignature {
    std::string agent_id;
    registry::AgentStatus status = registry::AgentStatus::Idle;
    std::optional<std::string> task_id;
    friend bool operator==(AgentSignature const&, AgentSignature const&) = default;
};

// Managed value registered once the orchestrator starts: the sending side of its channel, the attempts
// running per task, the last published roster, the cached data-source text and the closing flag. Its
// mutexes are short-lived and never held together.
struct OrchestratorHandle {
    explicit OrchestratorHandle(std::shared_ptr<OrchestratorQueue> sender) : channel(std::move(sender)) {}
    std::shared_ptr<OrchestratorQueue> channel;
    std::mutex running_mutex;
    std::unordered_map<std::string, std::shared_ptr<RunHandle>> running;
    std::mutex roster_mutex;
    std::optional<std::vector<AgentSignature>> published_roster;
    std::mutex sources_mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> sources;
    std::atomic<bool> closing{false};

    bool send(OrchestratorMsg message) const { return channel->push(std::move(message)); }
};

enum class Delivery { Queued, NoOrchestrator, LoopGone };
// Queues the signal for the orchestrator loop. Without an orchestrator the signal is dropped with a debug
// line naming it; when the loop is gone it is dropped with a warning. Never fails; the answer says which.
Delivery send_signal(App& app, Signal signal);

}  // namespace orvo::lab::inbox
