#include "lab/store/stats.h"

#include <fmt/core.h>

#include "common/log.h"

namespace orvo::lab::store::stats {

namespace {
template <class E, class Parse>
StoreResult<std::map<E, std::int64_t>> grouped(LabStore& store, std::string_view sql, Parse parse) {
    std::map<E, std::int64_t> counts;
    auto stmt = TRY(store.db().cached(sql));
    while (TRY(stmt.step())) {
        auto text = TRY(stmt.text_at(0));
        auto count = TRY(stmt.integer_at(1));
        if (auto value = parse(text))
            counts[*value] = count;
        else
            log::warn(log_target, "lab.db holds an unknown status \"{}\"", text);
    }
    return counts;
}
}  // namespace

StoreResult<std::int64_t> count_rows(LabStore& store, std::string_view sql) {
    auto stmt = TRY(store.db().prepare(sql));
    if (stmt.parameter_count() != 0)
        return LabStoreError::sqlite("wrong number of parameters: the statement takes some, none were given", 25);
    if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
    return stmt.integer_at(0);
}

StoreResult<std::int64_t> count_trial_variants(LabStore& store) {
    return count_rows(store, "SELECT COALESCE(SUM(n_variants), 0) FROM trials");
}

StoreResult<LabStats> status_counts(LabStore& store) {
    LabStats s;
    s.hypotheses = TRY(grouped<HypothesisStatus>(store, "SELECT status, COUNT(*) FROM hypotheses GROUP BY status",
                                                 parse_hypothesis_status));
    s.strategies = TRY(grouped<StrategyStatus>(store, "SELECT status, COUNT(*) FROM strategies GROUP BY status",
                                               parse_strategy_status));
    // A cost-stress run settles with its main run and takes its verdict: counted once as what it is, never
    // again under that verdict nor as awaiting audits. A run that failed before its verdict waits for nothing:
    // it is counted as failed in the engine, as the lists badge it.
    static constexpr std::string_view engine_failed = "b.status = 'failed' AND b.verdict = 'pending'";
    static std::string const verdict_sql =
        fmt::format("SELECT b.verdict, COUNT(*) FROM backtests b WHERE ({}) IS NULL AND NOT ({}) GROUP BY b.verdict",
                    cost_stress_of, engine_failed);
    s.backtests = TRY(grouped<BacktestVerdict>(store, verdict_sql, parse_backtest_verdict));
    static std::string const stress_sql =
        fmt::format("SELECT COUNT(*) FROM backtests b WHERE ({}) IS NOT NULL", cost_stress_of);
    s.cost_stress_runs = TRY(count_rows(store, stress_sql));
    static std::string const failed_sql =
        fmt::format("SELECT COUNT(*) FROM backtests b WHERE ({}) IS NULL AND {}", cost_stress_of, engine_failed);
    s.engine_failed_runs = TRY(count_rows(store, failed_sql));
    s.experiments = TRY(count_rows(store, "SELECT COUNT(*) FROM experiments"));
    s.kb_entries = TRY(count_rows(store, "SELECT COUNT(*) FROM kb_entries"));
    s.trial_variants = TRY(count_trial_variants(store));
    return s;
}

}  // namespace orvo::lab::store::stats
