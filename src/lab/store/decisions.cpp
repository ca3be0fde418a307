#include "lab/store/decisions.h"

#include <fmt/core.h>

#include "lab/store/ids.h"
#include "lab/store/query.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view insert_sql =
    "INSERT INTO decisions (id, session_id, task_id, agent_id, subject_kind, subject_id, title, decision,\n"
    "                       rationale, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view lookup_sql = "SELECT * FROM decisions WHERE id = ?1";
constexpr std::size_t title_limit = 120;

}  // namespace

StoreResult<Decision> map_decision_row(Statement const& row) {
    Decision d;
    d.id = TRY(row.text("id"));
    d.session_id = TRY(row.optional_text("session_id"));
    d.agent_id = TRY(row.text("agent_id"));
    d.subject_kind = TRY(row.text("subject_kind"));
    d.subject_id = TRY(row.optional_text("subject_id"));
    d.title = TRY(row.text("title"));
    d.decision = TRY(row.text("decision"));
    d.rationale = TRY(row.text("rationale"));
    d.created_at = TRY(row.text("created_at"));
    return d;
}

StoreResult<Decision> insert_decision(LabStore& store, NewDecision in) {
    auto id = TRY(next_id(store, "DEC"));
    {
        auto stmt = TRY(store.db().prepare(insert_sql));
        TRY(stmt.bind_all(id, in.session_id, in.task_id, in.agent_id, in.subject_kind, in.subject_id,
                          std::string(unicode::trim_view(in.title)), in.decision, in.rationale, store.now_text()));
        TRY(stmt.execute());
    }
    return get_decision(store, id);
}

StoreResult<Decision> get_decision(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(lookup_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Decision {}", id));
    return map_decision_row(stmt);
}

StoreResult<std::vector<Decision>> list_decisions(LabStore& store, DecisionQuery const& query) {
    QueryFilter filter;
    if (query.subject_kind) filter.add_equals("subject_kind", *query.subject_kind);
    if (query.subject_id) filter.add_equals("subject_id", *query.subject_id);
    if (query.session_id) filter.add_equals("session_id", *query.session_id);
    if (query.agent_id) filter.add_equals("agent_id", *query.agent_id);
    auto sql = fmt::format("SELECT * FROM decisions{} ORDER BY rowid DESC LIMIT {}", filter.where_clause(),
                           list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    std::vector<Decision> out;
    while (TRY(stmt.step())) out.push_back(TRY(map_decision_row(stmt)));
    return out;
}

Result<DecidedHypothesis, std::string> record_hypothesis_decision(LabStore& store, HypothesisDecision const& in) {
    auto result = atomic(store.db(), [&]() -> StoreResult<DecidedHypothesis> {
        auto const& h = in.hypothesis;
        NewDecision d;
        d.agent_id = in.agent_id;
        d.session_id = in.session_id;
        d.task_id = in.task_id;
        d.subject_kind = "hypothesis";
        d.subject_id = h.id;
        d.decision = in.decision;
        d.rationale = in.rationale;
        d.title = fmt::format("{}: {} — {}", in.decision, h.id, unicode::clip(h.title, title_limit));
        auto decision = TRY(insert_decision(store, std::move(d)));
        bool closes = in.decision == "approve_for_testing" || in.decision == "reject" || in.decision == "inconclusive";
        if (closes) TRY(mark_objections_unresolved(store, h.id));
        HypothesisPatch patch;
        patch.status = in.status;
        if (in.decision == "reject" || in.decision == "inconclusive")
            patch.final_verdict = std::optional<std::string>(fmt::format("{} by {} ({})", in.decision, in.agent_id, decision.id));
        auto hypothesis = TRY(update_hypothesis(store, h.id, patch));
        return DecidedHypothesis{std::move(decision), std::move(hypothesis)};
    });
    if (!result) return result.error().fmt();
    return std::move(result).release_value();
}

}  // namespace orvo::lab::store
