/*
 * Stores decisions through one field table, which supplies the INSERT's columns and values and
 * maps a row back to a Decision. An insert ends by reading the new row, so the caller gets the
 * record as stored. The writer for hypotheses builds its own decision and then runs that insert,
 * the objection update and the hypothesis patch inside one atomic call, so an error in any of them
 * takes the place of the whole result.
 */
#include "lab/store/decisions.h"

#include <fmt/core.h>

#include "lab/store/ids.h"
#include "lab/store/query.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view lookup_sql = "SELECT * FROM decisions WHERE id = ?1";
constexpr std::size_t title_limit = 120;

}  // namespace

record_fields::Table<Decision, NewDecision> const& decision_fields() {
    using F = record_fields::Table<Decision, NewDecision>;
    using D = Decision;
    auto const text = record_fields::text();
    auto const optional_text = record_fields::optional_text();
    // Columns declared with `given` come from the caller's NewDecision; id and created_at belong
    // to Decision alone, so the insert has to supply them.
    static F const table{{
        F::field("id", "id", &D::id, text),
        F::given("sessionId", "session_id", &D::session_id, optional_text),
        F::given("", "task_id", &D::task_id, optional_text),
        F::given("agentId", "agent_id", &D::agent_id, text),
        F::given("subjectKind", "subject_kind", &D::subject_kind, text),
        F::given("subjectId", "subject_id", &D::subject_id, optional_text),
        F::given("title", "title", &D::title, text),
        F::given("decision", "decision", &D::decision, text),
        F::given("rationale", "rationale", &D::rationale, text),
        F::field("createdAt", "created_at", &D::created_at, text),
    }};
    return table;
}

StoreResult<Decision> map_decision_row(Statement const& row) { return record_fields::read_row(row, decision_fields()); }

StoreResult<Decision> insert_decision(LabStore& store, NewDecision in) {
    static std::string const sql =
        record_fields::insert_sql("decisions", {"id"}, decision_fields(), {{"created_at", std::nullopt}});
    // `in` is a copy, so the title can be trimmed in place; the other texts are passed on as
    // given.
    in.title = std::string(unicode::trim_view(in.title));
    auto id = TRY(record_fields::insert(store, sql, "DEC", in, decision_fields()));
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
    // The clause written here and the values bound below must come from the same filter. Ordering
    // by rowid, which is unique, keeps a fixed order among rows with an equal created_at.
    auto sql = fmt::format("SELECT * FROM decisions{} ORDER BY rowid DESC LIMIT {}", filter.where_clause(),
                           list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    return record_fields::read_rows(stmt, decision_fields());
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
        // The limit clips only the hypothesis title, so the finished title, such as "reject:
        // HYP-000007 — …", can be longer than title_limit.
        d.title = fmt::format("{}: {} — {}", in.decision, h.id, unicode::clip(h.title, title_limit));
        auto decision = TRY(insert_decision(store, std::move(d)));
        // Approval for testing closes the objections but sets no final verdict; any other decision
        // text outside these three leaves the objections alone.
        bool closes = in.decision == "approve_for_testing" || in.decision == "reject" || in.decision == "inconclusive";
        if (closes) TRY(mark_objections_unresolved(store, h.id));
        HypothesisPatch patch;
        // The status is the caller's and is not derived from the decision text, so the two must be
        // passed as a matching pair.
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
