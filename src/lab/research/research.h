// The research layer's entrance: calls into the research worker (its methods, the pool, the
// redaction of what it streams), the research runtime's status and the results files a run
// writes.
#pragma once

#include "lab/research/results/reader.h"
#include "lab/research/results/results.h"
#include "lab/research/runtime/status.h"
#include "lab/research/worker/call.h"
#include "lab/research/worker/methods.h"
#include "lab/research/worker/pool.h"
#include "lab/research/worker/redact.h"
#include "lab/research/worker/stream.h"
