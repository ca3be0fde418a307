// How an attempt ends: the classification of what it saw into one RunOutcome, and the recording of the end
// on the run's row and the task's usage counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lab/home/run_context.h"
#include "lab/agents/runner/stream_state.h"
#include "lab/agents/runner/types.h"

namespace orvo {
class App;
}

namespace orvo::lab::runner {

struct OutcomeInputs {
    std::optional<FinishReport> finish;
    StreamState const* stream = nullptr;
    std::optional<std::string> interrupt_reason;
    std::optional<std::string> stop_reason;
    std::string last_stderr;
    std::string model;
};
RunOutcome classify_outcome(OutcomeInputs const& in);

// The runs row's error text: the description cut to 1000 characters; none for Finished.
std::optional<std::string> outcome_error_text(RunOutcome const& outcome);

// Writes the end on the runs row (when there is one) and adds the usage to the task; failures are logged.
void record_run_end(App& app, AttemptSpec const& spec, std::optional<std::string> const& run_id,
                    RunOutcome const& outcome, RunUsage const& usage, std::uint32_t tool_calls,
                    Nullable<std::int64_t> exit_code);
// The end of an attempt before Claude Code ran: no usage, no tool calls, no exit code.
AttemptResult finish_early(App& app, AttemptSpec const& spec, std::optional<std::string> const& run_id,
                           RunOutcome outcome);

}  // namespace orvo::lab::runner
