/*
 * Keeps hypotheses in SQLite and turns their rows into structs and back, with one field table
 * steering the insert, the patch and the row reads. Reads start from one shared select that counts
 * the open objections in SQL, so a returned record carries the counts as of that query. Inserts
 * and updates finish by reading the row back through the same path, so callers get what the
 * database holds. The rule for an open objection is written once and shared by the counts and by
 * the statement that closes objections. Failures travel as results that TRY passes up.
 */
#include "lab/store/hypotheses.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/store/ids.h"
#include "lab/store/json_lists.h"
#include "lab/store/json_records.h"
#include "lab/store/query.h"
#include "common/unicode.h"

namespace orvo::lab::store {

// Needs the objections table under the alias o. COALESCE matters because a NULL resolved_by
// compared with 'critic' gives NULL, and NOT NULL is still NULL, which would drop the row. With
// it, a 'resolved' objection whose resolved_by is NULL compares '' with 'critic', which is false,
// so it still counts as open. A macro lets the text join the string literals around it.
#define ORVO_OPEN_OBJECTION "NOT (o.status = 'resolved' AND COALESCE(o.resolved_by, '') = 'critic')"
std::string_view const open_objection_sql = ORVO_OPEN_OBJECTION;
// Ends before any WHERE, so each query adds its own condition on h. The names open_critical and
// open_major must match the columns in hypothesis_fields. COUNT gives 0, not NULL, when there are
// no such objections.
std::string_view const hypothesis_select =
    "SELECT h.*,\n"
    "       (SELECT COUNT(*) FROM objections o WHERE o.hypothesis_id = h.id AND o.severity = 'critical'\n"
    "           AND " ORVO_OPEN_OBJECTION ") AS open_critical,\n"
    "       (SELECT COUNT(*) FROM objections o WHERE o.hypothesis_id = h.id AND o.severity = 'major'\n"
    "           AND " ORVO_OPEN_OBJECTION ") AS open_major\n"
    "FROM hypotheses h";

namespace {
// The test on 'unresolved' is needed because such objections are still open under the shared
// condition; without it a repeated call would touch their updated_at and count them again.
constexpr std::string_view close_sql =
    "UPDATE objections AS o SET status = 'unresolved', updated_at = ?2\n"
    "WHERE o.hypothesis_id = ?1 AND o.status != 'unresolved' AND " ORVO_OPEN_OBJECTION;
#undef ORVO_OPEN_OBJECTION
// Built on the first call and then kept. The three columns listed after the table are ones the
// author does not give; revision starts at 0.
std::string const& insert_sql() {
    static std::string const sql = record_fields::insert_sql(
        "hypotheses", {"id"}, hypothesis_fields(),
        {{"revision", "0"}, {"created_at", std::nullopt}, {"updated_at", std::nullopt}});
    return sql;
}

std::string const& lookup_sql() {
    static std::string const sql = std::string(hypothesis_select) + " WHERE h.id = ?1";
    return sql;
}
// SQLite's rowid normally rises with each insert, so children come in the order they were added.
std::string const& children_sql() {
    static std::string const sql = std::string(hypothesis_select) + " WHERE h.parent_id = ?1 ORDER BY h.rowid";
    return sql;
}

// An evidence item may also be stored as its two values in order.
json_record::Table<EvidenceItem> const& evidence_table() {
    using E = EvidenceItem;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    // A copy, so that array_form is switched on for evidence items alone and the shared wording
    // stays as it is.
    auto as_pair = json_records::wording;
    as_pair.array_form = true;
    // The order of the members decides how a stored pair is read: the first value is the
    // experiment id, the second the claim.
    static json_record::Table<E> const table{"struct EvidenceItem", as_pair,
                                             {member("experimentId", &E::experiment_id, text, Need::Required),
                                              member("claim", &E::claim, text, Need::Required)}};
    return table;
}

Result<std::vector<EvidenceItem>> read_evidence(json_doc::Node const& node) {
    return json_records::list_of(evidence_table).read(node, json_records::wording);
}

// The reader ignores the column name it is handed, because decode_evidence_column names "evidence"
// itself; the codec therefore fits only that column. Binding goes through evidence_json, so text
// that cannot be serialised fails there as an error result.
record_fields::Codec<std::vector<EvidenceItem>> evidence_codec() {
    return {[](Statement const& row, std::string_view) { return decode_evidence_column(row); },
            [](std::vector<EvidenceItem> const& v) -> StoreResult<Value> { return Value::of(TRY(evidence_json(v))); },
            [](std::vector<EvidenceItem> const& v) { return json_records::list_of(evidence_table).write(v); },
            "object[]"};
}

// A title is stored without the white space around it.
record_fields::Codec<std::string> title_codec() {
    // Only binding is replaced; reading and the JSON form stay those of plain text.
    auto codec = record_fields::text();
    codec.bind = [](std::string const& v) -> StoreResult<Value> { return Value::of(std::string(unicode::trim_view(v))); };
    return codec;
}
}  // namespace

// The position in the name list becomes the enum value, so both must keep the same order:
// "needs_revision" is at index 3, which is NeedsRevision. The match is exact, and "Rejected" with
// a capital gives none.
std::optional<HypothesisStatus> parse_hypothesis_status(std::string_view text) {
    for (std::size_t i = 0; i < std::size(hypothesis_status_names); ++i)
        if (hypothesis_status_names[i] == text) return static_cast<HypothesisStatus>(i);
    return std::nullopt;
}

nlohmann::json hypothesis_status_name(HypothesisStatus status) { return std::string(status_text(status)); }

StoreResult<HypothesisStatus> decode_hypothesis_status_column(Statement const& row) {
    return enum_column<HypothesisStatus>(row, "status", hypothesis_status_names);
}

StoreResult<Uncertainty> decode_uncertainty_column(Statement const& row) {
    return enum_column<Uncertainty>(row, "uncertainty", uncertainty_names);
}

StoreResult<std::vector<EvidenceItem>> decode_evidence_column(Statement const& row) {
    return json_records::column<std::vector<EvidenceItem>>(row, "evidence", read_evidence);
}

// Strict mode makes dump throw on invalid UTF-8; the catch turns that into a store error, so no
// JSON exception leaves the function. The output is compact and keeps non-ASCII characters
// unescaped.
StoreResult<std::string> evidence_json(std::vector<EvidenceItem> const& items) {
    try {
        return json_records::list_of(evidence_table).write(items).dump(-1, ' ', false,
                                                                       nlohmann::ordered_json::error_handler_t::strict);
    } catch (nlohmann::json::exception const& e) {
        return LabStoreError::json(e.what());
    }
}

record_fields::Table<Hypothesis, NewHypothesis, HypothesisPatch> const& hypothesis_fields() {
    using F = record_fields::Table<Hypothesis, NewHypothesis, HypothesisPatch>;
    using H = Hypothesis;
    using P = HypothesisPatch;
    namespace c = record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    auto const integer = c::integer();
    auto const list = c::text_list();
    // Entries made with given come from the author and those made with field do not; a &P:: member
    // marks what a patch may change. The open counts have none, since the select computes them.
    // The two statements exist only in the patch, so a Hypothesis never carries them and
    // hypothesis_statements reads them instead.
    static F const table{{
        F::field("id", "id", &H::id, text),
        F::given("sessionId", "session_id", &H::session_id, optional_text),
        F::given("", "task_id", &H::task_id, optional_text),
        F::given("authorAgent", "author_agent", &H::author_agent, text),
        F::given("criticAgent", "critic_agent", &H::critic_agent, optional_text, &P::critic_agent),
        F::given("department", "department", &H::department, c::enumeration<Department, department_names>()),
        F::given("title", "title", &H::title, title_codec(), &P::title),
        F::given("markets", "markets", &H::markets, list, &P::markets),
        F::given("signalName", "signal_name", &H::signal_name, text, &P::signal_name),
        F::given("rationale", "rationale", &H::rationale, text, &P::rationale),
        F::given("dataSources", "data_sources", &H::data_sources, list, &P::data_sources),
        F::given("calculation", "calculation", &H::calculation, text, &P::calculation),
        F::given("availability", "availability", &H::availability, text, &P::availability),
        F::given("expectedUse", "expected_use", &H::expected_use, text, &P::expected_use),
        F::given("limitations", "limitations", &H::limitations, list, &P::limitations),
        F::given("testDesign", "test_design", &H::test_design, text, &P::test_design),
        F::given("uncertainty", "uncertainty", &H::uncertainty, c::enumeration<Uncertainty, uncertainty_names>(),
                 &P::uncertainty),
        F::given("evidence", "evidence", &H::evidence, evidence_codec(), &P::evidence),
        F::given("status", "status", &H::status, c::enumeration<HypothesisStatus, hypothesis_status_names>(),
                 &P::status),
        F::given("parentId", "parent_id", &H::parent_id, optional_text),
        F::field("revision", "revision", &H::revision, integer, &P::revision),
        F::field("strategyVersionId", "strategy_version_id", &H::strategy_version_id, optional_text,
                 &P::strategy_version_id),
        F::field("finalVerdict", "final_verdict", &H::final_verdict, optional_text, &P::final_verdict),
        F::field("openCritical", "open_critical", &H::open_critical, integer),
        F::field("openMajor", "open_major", &H::open_major, integer),
        F::field("createdAt", "created_at", &H::created_at, text),
        F::field("updatedAt", "updated_at", &H::updated_at, text),
        F::patch_only("author_statement", &P::author_statement, optional_text),
        F::patch_only("critic_statement", &P::critic_statement, optional_text),
    }};
    return table;
}

// The row must come from hypothesis_select: a plain select on the table lacks the two count
// columns that the field table lists.
StoreResult<Hypothesis> map_hypothesis_row(Statement const& row) { return record_fields::read_row(row, hypothesis_fields()); }

StoreResult<std::vector<Hypothesis>> collect_hypotheses(Statement& rows) {
    return record_fields::read_rows(rows, hypothesis_fields());
}

StoreResult<Hypothesis> insert_hypothesis(LabStore& store, NewHypothesis h) {
    // Trimmed before the check, so a title of white space alone is refused as empty.
    auto title = std::string(unicode::trim_view(h.title));
    if (title.empty()) return LabStoreError::coded(codes::invalid_input, "A hypothesis needs a title.");
    // Checked before the insert, so an unknown parent leaves nothing stored. A failed lookup
    // returns its own error and is not reported as a missing parent.
    if (h.parent_id && !TRY(find_hypothesis(store, *h.parent_id)))
        return LabStoreError::not_found(fmt::format("Parent hypothesis {}", *h.parent_id));
    h.title = std::move(title);
    auto id = TRY(record_fields::insert(store, insert_sql(), "HYP", h, hypothesis_fields()));
    return get_hypothesis(store, id);
}

// A missing id is an empty optional and not an error; get_hypothesis turns it into "not found".
StoreResult<std::optional<Hypothesis>> find_hypothesis(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(lookup_sql()));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<Hypothesis>{};
    return std::optional<Hypothesis>(TRY(map_hypothesis_row(stmt)));
}

StoreResult<Hypothesis> get_hypothesis(LabStore& store, std::string_view id) {
    auto found = TRY(find_hypothesis(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Hypothesis {}", id));
    return std::move(*found);
}

// A false result from the update is taken as a missing hypothesis. The record is then read again,
// so its counts and stored values are current.
StoreResult<Hypothesis> update_hypothesis(LabStore& store, std::string_view id, HypothesisPatch const& patch) {
    if (!TRY(record_fields::update(store, "hypotheses", id, patch, hypothesis_fields())))
        return LabStoreError::not_found(fmt::format("Hypothesis {}", id));
    return get_hypothesis(store, id);
}

// Given one objection resolved by someone other than the critic, one resolved by the critic and
// one already unresolved, only the first changes and the result is 1. The changed ones still count
// in open_critical and open_major. An unknown hypothesis gives 0, not an error.
StoreResult<std::int64_t> mark_objections_unresolved(LabStore& store, std::string_view hypothesis_id) {
    auto stmt = TRY(store.db().prepare(close_sql));
    TRY(stmt.bind_all(hypothesis_id, store.now_text()));
    return stmt.execute();
}

// Direct children only; grandchildren need a further call for each child.
StoreResult<std::vector<Hypothesis>> list_child_hypotheses(LabStore& store, std::string_view parent_id) {
    auto stmt = TRY(store.db().cached(children_sql()));
    TRY(stmt.bind(1, parent_id));
    return collect_hypotheses(stmt);
}

StoreResult<std::pair<std::optional<std::string>, std::optional<std::string>>> hypothesis_statements(
    Connection& db, std::string_view id) {
    auto stmt = TRY(db.prepare("SELECT author_statement, critic_statement FROM hypotheses WHERE id = ?1"));
    TRY(stmt.bind(1, id));
    // 101 is SQLite's SQLITE_DONE, the code for a statement that has no more rows.
    if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
    std::optional<std::string> author, critic;
    // NULL stays none, so a statement never written can be told from an empty one.
    if (!stmt.is_null(0)) author = TRY(stmt.text_at(0));
    if (!stmt.is_null(1)) critic = TRY(stmt.text_at(1));
    return std::pair{std::move(author), std::move(critic)};
}

StoreResult<std::optional<std::string>> find_hypothesis_task_id(LabStore& store, std::string_view hypothesis_id) {
    auto stmt = TRY(store.db().prepare("SELECT task_id FROM hypotheses WHERE id = ?1"));
    TRY(stmt.bind(1, hypothesis_id));
    // The step comes first because a column can be read only when there is a row.
    if (!TRY(stmt.step()) || stmt.is_null(0)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(stmt.text_at(0)));
}

// The title passed in is not trimmed here, while stored titles are, so one with outer spaces finds
// nothing. When several match, LIMIT 1 returns one of them with no set order.
StoreResult<std::optional<std::string>> task_hypothesis_titled(LabStore& store, std::string_view task_id,
                                                               std::string_view title) {
    return first_text(store.db(), "SELECT id FROM hypotheses WHERE task_id = ?1 AND lower(title) = lower(?2) LIMIT 1",
                      {std::string(task_id), std::string(title)});
}

StoreResult<std::vector<std::string>> strategy_version_hypothesis_ids(LabStore& store, std::string_view version_id) {
    return column_texts(store.db(), "SELECT id FROM hypotheses WHERE strategy_version_id = ?1", {std::string(version_id)});
}

}  // namespace orvo::lab::store
