/*
 * Stores strategies and their numbered versions, and reads them back as records or JSON. One field
 * table per record drives the insert SQL, the row reader and the JSON writer, so a column is
 * described in one place. Adding a version also moves the strategy's current pointer, resets its
 * status and links the listed hypotheses, all inside one savepoint. Creating a strategy wraps that
 * same path in an outer savepoint, so a strategy and its first version are stored together or not
 * at all.
 */
#include "lab/store/strategies.h"

#include <fmt/core.h>

#include "lab/store/ids.h"
#include "lab/store/json_lists.h"
#include "lab/store/json_records.h"
#include "common/unicode.h"

namespace orvo::lab::store {

// status_rule is computed, not stored: it is the verdict_rule of the current version's backtest
// with the highest rowid among those that have one, and NULL when none has. The text ends without
// a WHERE so that callers can append their own, using the alias s.
std::string_view const strategy_select =
    "SELECT s.*, (SELECT b.verdict_rule FROM backtests b WHERE b.strategy_version_id = s.current_version_id AND "
    "b.verdict_rule IS NOT NULL ORDER BY b.rowid DESC LIMIT 1) AS status_rule FROM strategies s";

namespace {

std::string const& find_sql() {
    static std::string const sql = std::string(strategy_select) + " WHERE s.id = ?1";
    return sql;
}
constexpr std::string_view find_version_sql = "SELECT * FROM strategy_versions WHERE id = ?1";
// The first version gets 0 + 1 = 1. Gaps are not filled: versions 1 and 3 give 4.
constexpr std::string_view next_number_sql =
    "SELECT COALESCE(MAX(version), 0) + 1 FROM strategy_versions WHERE strategy_id = ?1";
// A new version has not earned the standing of the one before, so the status returns to
// research_candidate and the holdout flag is cleared in the same statement that moves the pointer.
constexpr std::string_view current_sql =
    "UPDATE strategies SET current_version_id = ?2, current_version = ?3,\n"
    "                     status = 'research_candidate', holdout_ready = 0, updated_at = ?4\n"
    "                 WHERE id = ?1";
constexpr std::string_view link_sql = "UPDATE hypotheses SET strategy_version_id = ?2, updated_at = ?3 WHERE id = ?1";
// COALESCE keeps the first freeze time when a version is frozen again. The row still counts as
// changed then, which lets freeze_strategy_version read a count of 0 as a missing id.
constexpr std::string_view freeze_sql =
    "UPDATE strategy_versions SET frozen = 1, frozen_at = COALESCE(frozen_at, ?2) WHERE id = ?1";

// `impact` is the one member that may be absent; the others are marked required. The table sits
// behind a function because record_list takes that function as a template argument.
json_record::Table<ComponentProvenance> const& provenance_table() {
    using P = ComponentProvenance;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    static json_record::Table<P> const table{"struct ComponentProvenance", json_records::wording,
                                             {member("component", &P::component, text, Need::Required),
                                              member("rule", &P::rule, text, Need::Required),
                                              member("source", &P::source, text, Need::Required),
                                              member("why", &P::why, text, Need::Required),
                                              member("authorAgent", &P::author_agent, text, Need::Required),
                                              member("evidence", &P::evidence, json_record::list(text), Need::Required),
                                              member("limitations", &P::limitations, text, Need::Required),
                                              member("impact", &P::impact, json_record::optional(text))}};
    return table;
}

// Used as a template argument in strategy_version_fields, so it has to stay a constant at
// namespace scope.
constexpr std::string_view spec_refusal = "a strategy spec must be a JSON object";

// Used for both the provenance column and component_provenance_json, so the two share one JSON
// shape.
auto const provenance_codec = record_fields::record_list<ComponentProvenance, provenance_table>;

// The starting status is written into the SQL as a literal and matches the one current_sql resets
// to; change them together.
std::string const& insert_sql() {
    static std::string const sql = record_fields::insert_sql(
        "strategies", {"id"}, strategy_fields(),
        {{"status", "'research_candidate'"}, {"created_at", std::nullopt}, {"updated_at", std::nullopt}});
    return sql;
}

// strategy_id and version come after id in the order in which insert_strategy_version passes them
// to insert_stamped; keep the two in step.
std::string const& insert_version_sql() {
    static std::string const sql = record_fields::insert_sql("strategy_versions", {"id", "strategy_id", "version"},
                                                             strategy_version_fields(), {{"created_at", std::nullopt}});
    return sql;
}
}  // namespace

// The index is cast to the enum, so strategy_status_names must keep the enum's order. The match is
// exact, including case; other text gives an empty result, which lets the caller decide whether
// that is an error.
std::optional<StrategyStatus> parse_strategy_status(std::string_view text) {
    for (std::size_t i = 0; i < std::size(strategy_status_names); ++i)
        if (strategy_status_names[i] == text) return static_cast<StrategyStatus>(i);
    return std::nullopt;
}

StoreResult<std::string> component_provenance_json(std::vector<ComponentProvenance> const& items) {
    return record_fields::strict_json(provenance_codec().json(items));
}

// `given` entries name a member in both Strategy and NewStrategy, `field` entries one in Strategy
// alone, and `stored` one in NewStrategy alone: session_id is taken on creation but has no place
// in the Strategy read back. status_rule is no column of the table; it comes from the subquery in
// strategy_select.
record_fields::Table<Strategy, NewStrategy> const& strategy_fields() {
    using F = record_fields::Table<Strategy, NewStrategy>;
    using N = NewStrategy;
    using S = Strategy;
    namespace c = record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    static F const table{{
        F::field("id", "id", &S::id, text),
        F::given("name", "name", &S::name, &N::name, text),
        F::given("createdBy", "created_by", &S::created_by, &N::created_by, text),
        F::field("status", "status", &S::status, c::enumeration<StrategyStatus, strategy_status_names>()),
        F::field("currentVersionId", "current_version_id", &S::current_version_id, optional_text),
        F::field("currentVersion", "current_version", &S::current_version, c::integer()),
        F::field("holdoutReady", "holdout_ready", &S::holdout_ready, c::flag()),
        F::field("bestBacktestId", "best_backtest_id", &S::best_backtest_id, optional_text),
        F::field("createdAt", "created_at", &S::created_at, text),
        F::field("updatedAt", "updated_at", &S::updated_at, text),
        c::page_only(F::field("statusRule", "status_rule", &S::status_rule,
                              c::optional_enumeration<VerdictRule, verdict_rule_names>())),
        F::stored("session_id", &N::session_id, optional_text),
    }};
    return table;
}

// The `given` entries are the values a caller supplies. The id, strategy, number and creation time
// are settled during the insert, and `frozen` is set later by freeze_strategy_version.
record_fields::Table<StrategyVersion, NewStrategyVersion> const& strategy_version_fields() {
    using F = record_fields::Table<StrategyVersion, NewStrategyVersion>;
    using V = StrategyVersion;
    namespace c = record_fields;
    auto const text = c::text();
    static F const table{{
        F::field("id", "id", &V::id, text),
        F::field("strategyId", "strategy_id", &V::strategy_id, text),
        F::field("version", "version", &V::version, c::integer()),
        F::given("spec", "spec", &V::spec, record_fields::object_only<spec_refusal>()),
        F::given("specHash", "spec_hash", &V::spec_hash, text),
        F::given("provenance", "provenance", &V::provenance, provenance_codec()),
        F::given("hypotheses", "hypotheses", &V::hypotheses, c::text_list()),
        F::given("changeNote", "change_note", &V::change_note, text),
        F::given("createdBy", "created_by", &V::created_by, text),
        F::field("createdAt", "created_at", &V::created_at, text),
        F::field("frozen", "frozen", &V::frozen, c::flag()),
    }};
    return table;
}

// The row should come from strategy_select, since the field table also names status_rule, which a
// plain SELECT from strategies does not return.
StoreResult<Strategy> map_strategy_row(Statement const& row) { return record_fields::read_row(row, strategy_fields()); }

StoreResult<StrategyVersion> map_strategy_version_row(Statement const& row) {
    return record_fields::read_row(row, strategy_version_fields());
}

// A missing id is an empty result here, not an error; get_strategy turns it into not_found. The
// version pair below splits the work in the same way.
StoreResult<std::optional<Strategy>> find_strategy(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_sql()));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<Strategy>{};
    return std::optional<Strategy>(TRY(map_strategy_row(stmt)));
}

StoreResult<Strategy> get_strategy(LabStore& store, std::string_view id) {
    auto found = TRY(find_strategy(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Strategy {}", id));
    return std::move(*found);
}

StoreResult<std::optional<StrategyVersion>> find_strategy_version(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_version_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<StrategyVersion>{};
    return std::optional<StrategyVersion>(TRY(map_strategy_version_row(stmt)));
}

StoreResult<StrategyVersion> get_strategy_version(LabStore& store, std::string_view id) {
    auto found = TRY(find_strategy_version(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Strategy version {}", id));
    return std::move(*found);
}

StoreResult<CreatedStrategy> insert_strategy(LabStore& store, NewStrategy in) {
    // Copied into a string of its own because the trimmed view points into in.name, which is
    // overwritten below.
    auto name = std::string(unicode::trim_view(in.name));
    if (name.empty()) return LabStoreError::coded(codes::invalid_input, "A strategy needs a name.");
    auto& db = store.db();
    return atomic(db, [&]() -> StoreResult<CreatedStrategy> {
        in.name = std::move(name);
        // The strategy row has to exist first, because insert_strategy_version looks it up. If the
        // version is then refused, for a blank spec hash for instance, the error makes atomic undo
        // this row too.
        auto id = TRY(record_fields::insert(store, insert_sql(), "STR", in, strategy_fields()));
        auto version = TRY(insert_strategy_version(store, id, std::move(in.version)));
        // Read only now, since adding the version has changed the current version columns and
        // updated_at.
        auto strategy = TRY(get_strategy(store, id));
        return CreatedStrategy{std::move(strategy), std::move(version)};
    });
}

StoreResult<StrategyVersion> insert_strategy_version(LabStore& store, std::string_view strategy_id, NewStrategyVersion in) {
    // Turns an unknown strategy into not_found before anything is written.
    TRY(get_strategy(store, strategy_id));
    auto hash = std::string(unicode::trim_view(in.spec_hash));
    if (hash.empty())
        return LabStoreError::coded(codes::invalid_input, "A strategy version needs the spec hash from strategy.validate.");
    auto& db = store.db();
    return atomic(db, [&]() -> StoreResult<StrategyVersion> {
        std::int64_t number = 0;
        {
            // Read inside the savepoint, so the number and the insert that uses it belong to the
            // same transaction.
            auto stmt = TRY(db.prepare(next_number_sql));
            TRY(stmt.bind(1, strategy_id));
            if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
            number = TRY(stmt.integer_at(0));
        }
        // The trimmed hash is what gets stored, so surrounding white space cannot make equal
        // hashes differ.
        in.spec_hash = std::move(hash);
        // One instant: the version's time is its strategy's and its hypotheses' new `updated_at`.
        auto [id, now] = TRY(record_fields::insert_stamped(store, insert_version_sql(), "STV", in,
                                                           strategy_version_fields(), strategy_id, number));
        {
            // Follows the insert, so the strategy points to a version row that already exists.
            auto stmt = TRY(db.prepare(current_sql));
            TRY(stmt.bind_all(strategy_id, id, number, now));
            TRY(stmt.execute());
        }
        // Each listed hypothesis now points to this version, replacing an earlier link. An id
        // listed twice just repeats the same update.
        for (auto const& hypothesis : in.hypotheses) {
            auto stmt = TRY(db.prepare(link_sql));
            TRY(stmt.bind_all(hypothesis, id, now));
            TRY(stmt.execute());
        }
        // Read back instead of built from the input, so the result also carries what the database
        // filled in, such as the frozen flag.
        return get_strategy_version(store, id);
    });
}

StoreResult<StrategyVersion> freeze_strategy_version(LabStore& store, std::string_view id) {
    {
        auto stmt = TRY(store.db().prepare(freeze_sql));
        TRY(stmt.bind_all(id, store.now_text()));
        // The UPDATE doubles as the existence check: no changed row means no version has this id.
        if (TRY(stmt.execute()) == 0) return LabStoreError::not_found(fmt::format("Strategy version {}", id));
    }
    return get_strategy_version(store, id);
}

nlohmann::ordered_json strategy_json(Strategy const& s) { return record_fields::write(s, strategy_fields()); }

nlohmann::ordered_json strategy_version_json(StrategyVersion const& v) {
    return record_fields::write(v, strategy_version_fields());
}

}  // namespace orvo::lab::store
