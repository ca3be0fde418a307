// lab_backtest_request: the CQRO orders a backtest of one strategy version, which becomes a task of the Head
// Backtest Engineer with the request stored beside it.
#pragma once

#include "lab/agents/tools/endpoint.h"

namespace orvo::lab::tools::work {

ToolAnswer backtest_request(LabToolCall const& call);

}  // namespace orvo::lab::tools::work
