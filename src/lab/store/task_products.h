// What a task produced: the ids of the records that name it as their task (its sub-tasks as their parent, the
// strategy versions its events created or revised).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lab/store/store.h"

namespace orvo::lab::store {

enum class TaskProduct {
    Hypotheses,
    Experiments,
    Reviews,
    Decisions,
    Kb,
    Tasks,
    Backtests,
    Audits,
    DataSyncs,
    StrategyVersions
};

// In table order, nulls and repeats skipped.
StoreResult<std::vector<std::string>> task_product_ids(LabStore& store, TaskProduct product, std::string_view task_id);

}  // namespace orvo::lab::store
