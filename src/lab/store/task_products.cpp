/*
 * Maps a product kind to one query, binds the task id to it and collects the ids it yields. Every
 * query takes the task id as its only parameter and returns a single id column, so one loop serves
 * all kinds.
 */
#include "lab/store/task_products.h"

#include <set>

namespace orvo::lab::store {

namespace {

std::string_view product_sql(TaskProduct product) {
    switch (product) {
        case TaskProduct::Hypotheses: return "SELECT id FROM hypotheses WHERE task_id = ?1";
        case TaskProduct::Experiments: return "SELECT id FROM experiments WHERE task_id = ?1";
        case TaskProduct::Reviews: return "SELECT id FROM reviews WHERE task_id = ?1";
        case TaskProduct::Decisions: return "SELECT id FROM decisions WHERE task_id = ?1";
        case TaskProduct::Kb: return "SELECT id FROM kb_entries WHERE task_id = ?1";
        case TaskProduct::Tasks: return "SELECT id FROM tasks WHERE parent_id = ?1";
        case TaskProduct::Backtests: return "SELECT id FROM backtests WHERE task_id = ?1";
        case TaskProduct::Audits: return "SELECT id FROM audits WHERE task_id = ?1";
        case TaskProduct::DataSyncs: return "SELECT id FROM data_syncs WHERE task_id = ?1";
        // No table is read for these: the version id sits in the event's detail JSON. json_extract
        // yields NULL where that key is absent, which the caller's null check drops.
        case TaskProduct::StrategyVersions:
            return "SELECT json_extract(detail, '$.strategyVersionId') FROM events WHERE task_id = ?1 AND kind IN "
                   "('strategy_created', 'strategy_revised')";
    }
    return {};
}

}  // namespace

StoreResult<std::vector<std::string>> task_product_ids(LabStore& store, TaskProduct product, std::string_view task_id) {
    auto stmt = TRY(store.db().prepare(product_sql(product)));
    TRY(stmt.bind(1, task_id));
    std::vector<std::string> ids;
    // The set only answers whether an id was seen; the vector keeps first-seen order, so rows A,
    // B, A give A, B.
    std::set<std::string> seen;
    while (TRY(stmt.step())) {
        if (stmt.is_null(0)) continue;
        auto id = TRY(stmt.text_at(0));
        if (seen.insert(id).second) ids.push_back(std::move(id));
    }
    return ids;
}

}  // namespace orvo::lab::store
