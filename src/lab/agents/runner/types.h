// The records of one lab agent attempt: what the cycle asks for (AttemptSpec), how it ended (RunOutcome
// with its usage) and what the orchestrator is told (RunFinished).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lab/home/registry.h"
#include "lab/agents/runner/env.h"
#include "lab/store/tasks.h"

namespace orvo::lab::runner {

// How Claude Code names the lab's own tools and the market-data server's.
inline constexpr std::string_view lab_prefix = "mcp__lab__";
inline constexpr std::string_view massive_prefix = "mcp__massive__";

struct AttemptSpec {
    std::string session_id;
    store::LabTask task;
    registry::AgentDefinition agent;
    std::string system_prompt;
    std::string prompt;
    // The Claude Code session to resume and the first user message of the resumed run.
    std::optional<std::pair<std::string, std::string>> resume;
    std::chrono::seconds wall_time_limit{0};
    std::int64_t attempt = 1;
    std::uint32_t tool_budget = 0;
    UsageMode usage_mode = 0;
    bool massive_allowed = false;
    bool web_allowed = false;
};

namespace outcome {
struct Finished {
    std::string summary;
    std::string outcome;  // "completed", "blocked" or "failed"
    std::optional<std::string> next_steps;
};
struct NoFinish {};
struct Interrupted {
    std::string reason;
};
struct RateLimit {
    std::string message;
    std::optional<std::chrono::system_clock::time_point> resets_at;
};
struct Auth {
    std::string message;
};
struct ModelUnavailable {
    std::string model;
    std::string message;
};
struct Overloaded {
    std::string message;
};
struct BillingMismatch {
    std::string api_key_source;
};
struct Timeout {
    std::string reason;
};
struct ResumeFailed {
    std::string message;
};
struct NotStarted {
    std::string message;
};
struct Failed {
    std::string message;
    bool retryable = true;
};
}  // namespace outcome

using RunOutcome = std::variant<outcome::Finished, outcome::NoFinish, outcome::Interrupted, outcome::RateLimit,
                                outcome::Auth, outcome::ModelUnavailable, outcome::Overloaded,
                                outcome::BillingMismatch, outcome::Timeout, outcome::ResumeFailed,
                                outcome::NotStarted, outcome::Failed>;

// The one-line text of an outcome, as task notes and logs show it.
std::string describe(RunOutcome const& outcome);
// The runs row's status and outcome columns of an outcome.
std::string_view run_status(RunOutcome const& outcome);
std::string_view run_outcome_name(RunOutcome const& outcome);

// A column that may be left as it is, set to NULL or set to a value.
template <class T>
using Nullable = store::Nullable<T>;

struct RunUsage {
    Nullable<std::int64_t> duration_ms;
    double cost_usd = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
};

struct AttemptResult {
    std::optional<std::string> run_id;
    RunOutcome outcome;
};

struct RunFinished {
    std::string task_id;
    std::optional<std::string> run_id;
    RunOutcome outcome;
};

}  // namespace orvo::lab::runner
