// The agents layer's entrance for the layers above it: an agent attempt and its result types,
// the verify step, and the lab tools' views, data tools, backtest plans and results files. The orchestrator's
// inbox is lab/agents/inbox.h.
#pragma once

#include "lab/agents/runner/attempt.h"
#include "lab/agents/runner/types.h"
#include "lab/agents/runner/verify.h"
#include "lab/agents/tools/view/views.h"
#include "lab/agents/tools/work/backtest_plan.h"
#include "lab/agents/tools/work/data_tools.h"
#include "lab/agents/tools/work/results_file.h"
