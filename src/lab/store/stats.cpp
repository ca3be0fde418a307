/*
 * Gathers the lab's counts with SQL aggregates, each figure from its own statement. Grouped
 * queries go through one helper that turns the text in column 0 into an enum key, while single
 * totals go through count_rows. A query that fails ends status_counts at once, so a partly filled
 * result is not returned.
 */
#include "lab/store/stats.h"

#include <fmt/core.h>

#include "common/log.h"

namespace orvo::lab::store::stats {

namespace {
// Counts are assigned, not added, so the query has to return each text once, as GROUP BY does; a
// second row for the same key would replace the first.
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
    // SQLite reads an unbound parameter as NULL, so without this check a stray `?` could give a
    // wrong count instead of an error.
    if (stmt.parameter_count() != 0)
        return LabStoreError::sqlite("wrong number of parameters: the statement takes some, none were given", 25);
    if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
    return stmt.integer_at(0);
}

// SUM over an empty table is NULL; COALESCE turns that into 0.
StoreResult<std::int64_t> count_trial_variants(LabStore& store) {
    return count_rows(store, "SELECT COALESCE(SUM(n_variants), 0) FROM trials");
}

StoreResult<LabStats> status_counts(LabStore& store) {
    LabStats s;
    s.hypotheses = TRY(grouped<HypothesisStatus>(store, "SELECT status, COUNT(*) FROM hypotheses GROUP BY status",
                                                 parse_hypothesis_status));
    s.strategies = TRY(grouped<StrategyStatus>(store, "SELECT status, COUNT(*) FROM strategies GROUP BY status",
                                               parse_strategy_status));
    static std::string const kinds_sql =
        fmt::format("SELECT kind, COUNT(*) FROM (SELECT {} AS kind FROM backtests b) GROUP BY kind", run_kind_of);
    s.backtests = TRY(grouped<RunKind>(store, kinds_sql, [](std::string_view text) -> std::optional<RunKind> {
        // The index is cast straight to the enum, so run_kind_names must keep the enum's order.
        for (std::size_t i = 0; i < std::size(run_kind_names); ++i)
            if (run_kind_names[i] == text) return static_cast<RunKind>(i);
        return std::nullopt;
    }));
    s.experiments = TRY(count_rows(store, "SELECT COUNT(*) FROM experiments"));
    s.kb_entries = TRY(count_rows(store, "SELECT COUNT(*) FROM kb_entries"));
    s.trial_variants = TRY(count_trial_variants(store));
    return s;
}

}  // namespace orvo::lab::store::stats
