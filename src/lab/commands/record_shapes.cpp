/*
 * Gathers the field tables of the lab's records into one JSON object, keyed by record name. Each
 * entry passes a table through the same shapes() helper, so a changed field shows up here without
 * an edit. A new record needs its own line.
 */
#include "lab/commands/record_shapes.h"

#include "lab/home/roster.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "lab/store/debate.h"
#include "lab/store/decisions.h"
#include "lab/store/experiments.h"
#include "lab/store/hypotheses.h"
#include "lab/store/kb.h"
#include "lab/store/missions.h"
#include "lab/store/strategies.h"
#include "lab/store/tasks.h"

namespace orvo::lab::commands {

nlohmann::ordered_json record_shapes() {
    namespace fields = store::record_fields;
    // ordered_json keeps keys in insertion order, so the assignments below fix the output order;
    // plain json would sort them and put "agent" first.
    nlohmann::ordered_json shapes;
    shapes["hypothesis"] = fields::shapes(store::hypothesis_fields());
    shapes["decision"] = fields::shapes(store::decision_fields());
    shapes["kbEntry"] = fields::shapes(store::kb_entry_fields());
    shapes["experiment"] = fields::shapes(store::experiment_fields());
    shapes["task"] = fields::shapes(store::task_fields());
    shapes["mission"] = fields::shapes(store::mission_fields());
    shapes["objection"] = fields::shapes(store::objection_fields());
    shapes["review"] = fields::shapes(store::review_fields());
    shapes["strategy"] = fields::shapes(store::strategy_fields());
    shapes["strategyVersion"] = fields::shapes(store::strategy_version_fields());
    shapes["backtest"] = fields::shapes(store::backtest_fields());
    shapes["audit"] = fields::shapes(store::audit_fields());
    shapes["agent"] = fields::shapes(registry::agent_info_fields());
    return shapes;
}

}  // namespace orvo::lab::commands
