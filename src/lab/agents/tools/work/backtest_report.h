// lab_backtest_report: the Head Backtest Engineer's report on a finished main run of its task, stored on the
// backtest; the orchestrator then hands the backtest to the three auditors.
#pragma once

#include "lab/agents/tools/endpoint.h"

namespace orvo::lab::tools::work {

ToolAnswer backtest_report(LabToolCall const& call);

}  // namespace orvo::lab::tools::work
