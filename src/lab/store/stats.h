// The lab's overview numbers: hypotheses and strategies per status, backtests per kind, and the sizes of
// the experiment, knowledge-base and trial ledgers.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "lab/store/backtests.h"
#include "lab/store/hypotheses.h"
#include "lab/store/store.h"
#include "lab/store/strategies.h"

namespace orvo::lab::store::stats {

inline constexpr std::string_view log_target = "mivor_lib::lab::store::stats";

struct LabStats {
    // Only the statuses that occur, in enum order.
    std::map<HypothesisStatus, std::int64_t> hypotheses;
    std::map<StrategyStatus, std::int64_t> strategies;
    // Every run once, under its kind: the same kind every list of runs shows.
    std::map<RunKind, std::int64_t> backtests;
    std::int64_t experiments = 0;
    std::int64_t kb_entries = 0;
    std::int64_t trial_variants = 0;
};

// Texts no status has are logged and left out.
StoreResult<LabStats> status_counts(LabStore& store);
// Column 0 of the first row of a statement without parameters.
StoreResult<std::int64_t> count_rows(LabStore& store, std::string_view sql);
StoreResult<std::int64_t> count_trial_variants(LabStore& store);

}  // namespace orvo::lab::store::stats
