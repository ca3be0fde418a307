// The CQRO's own tools: lab_decision_record (a research decision), lab_cycle_summary (the one summary of a
// planning or reporting task) and lab_session_end (asks the orchestrator to end the session early).
#pragma once

#include "lab/agents/tools/endpoint.h"

namespace orvo::lab::tools {

ToolAnswer decision_record(LabToolCall const& call);
ToolAnswer cycle_summary(LabToolCall const& call);
ToolAnswer session_end(LabToolCall const& call);

}  // namespace orvo::lab::tools
