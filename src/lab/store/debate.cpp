/*
 * Reads and writes the reviews and objections of a hypothesis and carries a review's verdict or an
 * author's revision over to the hypothesis itself. Rows become records through the two field
 * tables, which also give the JSON form, so a column or member is described in one place. The
 * writers run inside `atomic`, end each statement in its own block, and read objections and
 * reviews back through the getters, so those come from the stored row. Inside, failures travel as
 * `LabStoreError` through `TRY`; the writers and `objection_states` turn them into text only at
 * their outer edge.
 */
#include "lab/store/debate.h"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "lab/store/ids.h"
#include "lab/store/query.h"
#include "lab/store/json_lists.h"
#include "lab/store/json_records.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view objection_sql = "SELECT * FROM objections WHERE id = ?1";
constexpr std::string_view objections_of_sql = "SELECT * FROM objections WHERE hypothesis_id = ?1 ORDER BY rowid";
// `objection_states` reads these four columns by position, so their order here must stay in step
// with the indexes 0 to 3 used there.
constexpr std::string_view states_sql =
    "SELECT id, status, resolved_by, severity FROM objections WHERE hypothesis_id = ?1 ORDER BY rowid";
// The id is ?1 although it stands last in the text, because `bind_all` numbers its arguments from
// 1 and the callers pass the id first. The author's response is not touched.
constexpr std::string_view resolve_sql =
    "UPDATE objections SET status = ?2, resolution_note = ?3, resolved_by = ?4, updated_at = ?5\n"
    "WHERE id = ?1";
// Overwrites an earlier answer and its evidence; `resolution_note`, the critic's column, stays as
// it was.
constexpr std::string_view answer_sql =
    "UPDATE objections SET status = ?2, author_response = ?3, response_evidence = ?4,\n"
    "resolved_by = ?5, updated_at = ?6\n"
    "WHERE id = ?1";
constexpr std::string_view review_sql = "SELECT * FROM reviews WHERE id = ?1";
constexpr std::string_view reviews_of_sql = "SELECT * FROM reviews WHERE hypothesis_id = ?1 ORDER BY round, rowid";
constexpr std::string_view insert_review_sql =
    "INSERT INTO reviews (id, hypothesis_id, reviewer_agent, round, verdict, summary,\n"
    "independent_checks, session_id, task_id, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Ten columns take eight parameters: the status is fixed to 'open', and ?8 is used twice, so a new
// objection has equal creation and update times.
constexpr std::string_view insert_objection_sql =
    "INSERT INTO objections (id, hypothesis_id, review_id, severity, category, text,\n"
    "evidence, status, created_at, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'open', ?8, ?8)";
// Limits the response only in the knowledge-base note; the objection row keeps the whole text.
constexpr std::size_t note_response_limit = 600;


// These member names must match the ones `independent_checks_json` writes by hand, or stored
// checks could no longer be read back. The table is built on the first call and shared afterwards.
json_record::Table<IndependentCheck> const& check_table() {
    using C = IndependentCheck;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    static json_record::Table<C> const table{"struct IndependentCheck", json_records::wording,
                                             {member("experimentId", &C::experiment_id, text, Need::Required),
                                              member("finding", &C::finding, text, Need::Required)}};
    return table;
}

Result<std::vector<IndependentCheck>> read_checks(json_doc::Node const& node) {
    return json_records::list_of(check_table).read(node, json_records::wording);
}

// The checks as the stored JSON list; written by `independent_checks_json`.
record_fields::Codec<std::vector<IndependentCheck>> checks_codec() {
    // Three directions in turn: from the column, to the column, and to the JSON form of a review.
    // The first two meet in the stored text, so a change to one needs the same change in the
    // other.
    return {[](Statement const& row, std::string_view column) {
                return json_records::column<std::vector<IndependentCheck>>(row, column, read_checks);
            },
            [](std::vector<IndependentCheck> const& checks) -> StoreResult<Value> {
                // A check that can't be serialised fails the write here instead of storing partial
                // text.
                return Value::of(TRY(independent_checks_json(checks)));
            },
            [](std::vector<IndependentCheck> const& checks) { return json_records::list_of(check_table).write(checks); },
            "object[]"};
}

// Quotes and escapes one string, so `a"b` becomes `"a\"b"`; characters outside ASCII stay as they
// are. The strict handler throws on invalid UTF-8, so a caller has to catch nlohmann's exceptions,
// as `independent_checks_json` does.
std::string json_string(std::string const& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}
}  // namespace

// The enum value is the index into the name array: Disputed is 2 and gives "disputed". Adding or
// moving an enumerator means changing the array in the same way.
nlohmann::json objection_status_name(ObjectionStatus status) { return std::string(status_text(status)); }
nlohmann::json review_verdict_name(ReviewVerdict verdict) { return std::string(verdict_text(verdict)); }

// The order of the entries is the member order in the JSON. The `resolved_by` column has no entry,
// so an `Objection` doesn't carry it; `objection_states` and `objection_resolvers` read it on
// their own.
record_fields::Table<Objection> const& objection_fields() {
    using F = record_fields::Table<Objection>;
    using O = Objection;
    namespace c = record_fields;
    auto const text = c::text();
    static F const table{{
        F::field("id", "id", &O::id, text),
        F::field("hypothesisId", "hypothesis_id", &O::hypothesis_id, text),
        F::field("reviewId", "review_id", &O::review_id, text),
        F::field("severity", "severity", &O::severity, c::enumeration<Severity, severity_names>()),
        F::field("category", "category", &O::category, text),
        F::field("text", "text", &O::text, text),
        F::field("evidence", "evidence", &O::evidence, c::text_list()),
        F::field("status", "status", &O::status, c::enumeration<ObjectionStatus, objection_status_names>()),
        F::field("authorResponse", "author_response", &O::author_response, c::optional_text()),
        F::field("resolutionNote", "resolution_note", &O::resolution_note, c::optional_text()),
        F::field("createdAt", "created_at", &O::created_at, text),
        F::field("updatedAt", "updated_at", &O::updated_at, text),
    }};
    return table;
}

// `insert_review` also stores a session and a task id, but they have no entry here and so appear
// neither in a `Review` nor in its JSON.
record_fields::Table<Review> const& review_fields() {
    using F = record_fields::Table<Review>;
    using R = Review;
    namespace c = record_fields;
    auto const text = c::text();
    static F const table{{
        F::field("id", "id", &R::id, text),
        F::field("hypothesisId", "hypothesis_id", &R::hypothesis_id, text),
        F::field("reviewerAgent", "reviewer_agent", &R::reviewer_agent, text),
        F::field("round", "round", &R::round, c::integer()),
        F::field("verdict", "verdict", &R::verdict, c::enumeration<ReviewVerdict, review_verdict_names>()),
        F::field("summary", "summary", &R::summary, text),
        F::field("independentChecks", "independent_checks", &R::independent_checks, checks_codec()),
        F::field("createdAt", "created_at", &R::created_at, text),
    }};
    return table;
}

nlohmann::ordered_json objection_value(Objection const& o) { return record_fields::write(o, objection_fields()); }
nlohmann::ordered_json review_value(Review const& r) { return record_fields::write(r, review_fields()); }

// Maps the row the statement stands on, so `step` must have returned true before the call.
StoreResult<Objection> map_objection_row(Statement const& row) { return record_fields::read_row(row, objection_fields()); }

StoreResult<Objection> get_objection(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(objection_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Objection {}", id));
    return map_objection_row(stmt);
}

// An unknown hypothesis gives an empty list, not an error. One row that can't be mapped fails the
// whole call, and the borrowed statement still goes back to the cache through its destructor.
StoreResult<std::vector<Objection>> objections_for_hypothesis(LabStore& store, std::string_view hypothesis_id) {
    auto stmt = TRY(store.db().cached(objections_of_sql));
    TRY(stmt.bind(1, hypothesis_id));
    std::vector<Objection> out;
    while (TRY(stmt.step())) out.push_back(TRY(map_objection_row(stmt)));
    return out;
}

TextResult<std::vector<ObjectionState>> objection_states(LabStore& store, std::string_view hypothesis_id) {
    // The lambda gives `TRY` a function that returns `LabStoreError`; the outer function can only
    // return text and converts the error once, below.
    auto read = [&]() -> StoreResult<std::vector<ObjectionState>> {
        auto stmt = TRY(store.db().cached(states_sql));
        TRY(stmt.bind(1, hypothesis_id));
        std::vector<ObjectionState> out;
        while (TRY(stmt.step())) {
            ObjectionState s;
            s.id = TRY(stmt.text_at(0));
            auto status = TRY(stmt.text_at(1));
            // "open" has no branch of its own and arrives at the default together with unknown
            // words. Only unknown words are forgiven: a NULL status already fails in `text_at`.
            s.status = status == "resolved"     ? ObjectionStatus::Resolved
                       : status == "disputed"   ? ObjectionStatus::Disputed
                       : status == "unresolved" ? ObjectionStatus::Unresolved
                                                : ObjectionStatus::Open;
            // NULL has to be ruled out first, since `text_at` reports it as a type error; it stays
            // an empty optional.
            if (!stmt.is_null(2)) s.resolved_by = TRY(stmt.text_at(2));
            auto severity = TRY(stmt.text_at(3));
            s.severity = severity == "critical" ? Severity::Critical
                         : severity == "minor"  ? Severity::Minor
                         : severity == "info"   ? Severity::Info
                                                : Severity::Major;
            out.push_back(std::move(s));
        }
        return out;
    };
    auto states = read();
    if (!states) return states.error().detail();
    return std::move(states).release_value();
}

// Items are applied in the given order, and an empty list succeeds with an empty result. If an
// objection is named twice, the later item wins in the table, while the result holds one entry for
// each item, as the row stood after that step.
TextResult<std::vector<Objection>> resolve_objections(LabStore& store, std::vector<ObjectionResolution> const& items) {
    auto& db = store.db();
    auto result = atomic(db, [&]() -> StoreResult<std::vector<Objection>> {
        std::vector<Objection> out;
        for (auto const& item : items) {
            if (item.status != ObjectionStatus::Resolved && item.status != ObjectionStatus::Unresolved)
                return LabStoreError::coded(codes::invalid_input,
                                            "A critic can mark an objection only \"resolved\" or \"unresolved\".");
            // Stays empty for "unresolved", so the update also clears a resolver recorded earlier.
            std::optional<std::string> resolved_by;
            if (item.status == ObjectionStatus::Resolved) resolved_by = "critic";
            {
                auto stmt = TRY(db.prepare(resolve_sql));
                TRY(stmt.bind_all(item.objection_id, status_text(item.status),
                                  std::string(unicode::trim_view(item.note)), resolved_by, store.now_text()));
                // An UPDATE that matches no row is no error in SQLite, so the count is the only
                // sign of an unknown id. A matched row counts even if its values don't change, so
                // repeating a resolution isn't taken for a missing objection.
                if (TRY(stmt.execute()) == 0)
                    return LabStoreError::not_found(fmt::format("Objection {}", item.objection_id));
            }
            out.push_back(TRY(get_objection(store, item.objection_id)));
        }
        return out;
    });
    if (!result) return result.error().fmt();
    return std::move(result).release_value();
}

// Writes the answers first, then the hypothesis, then the note. Without responses the loop does
// nothing, and the revision still updates the hypothesis and leaves a note.
TextResult<RevisionOutcome> answer_objections(LabStore& store, HypothesisRevision const& revision) {
    auto& db = store.db();
    auto result = atomic(db, [&]() -> StoreResult<RevisionOutcome> {
        for (auto const& answer : revision.responses) {
            if (answer.status != ObjectionStatus::Resolved && answer.status != ObjectionStatus::Disputed)
                return LabStoreError::coded(codes::invalid_input,
                                            "An author can answer an objection only with \"resolved\" or \"disputed\".");
            // Trimmed before the test, so a response made of blanks alone is refused like an empty
            // one.
            auto response = std::string(unicode::trim_view(answer.response));
            if (response.empty())
                return LabStoreError::coded(codes::invalid_input,
                                            fmt::format("The answer to objection {} is empty.", answer.objection_id));
            // This read rejects an unknown id and supplies the current status. Unresolved is final
            // for the author, while an open, disputed or already resolved objection can be
            // answered, even a second time.
            auto objection = TRY(get_objection(store, answer.objection_id));
            if (objection.status == ObjectionStatus::Unresolved)
                return LabStoreError::coded(
                    codes::invalid_input,
                    fmt::format("Objection {} was finally marked unresolved and can't be answered anymore.",
                                answer.objection_id));
            std::optional<std::string> resolved_by;
            if (answer.status == ObjectionStatus::Resolved) resolved_by = "author";
            auto evidence = TRY(string_list_json(answer.evidence));
            {
                auto stmt = TRY(db.prepare(answer_sql));
                TRY(stmt.bind_all(answer.objection_id, status_text(answer.status), response, evidence, resolved_by,
                                  store.now_text()));
                // The row count can be ignored, because the objection was found above within the
                // same `atomic` call.
                TRY(stmt.execute());
            }
            // The record is dropped and only a failure matters: a row that no longer maps to an
            // `Objection` undoes the revision.
            TRY(get_objection(store, answer.objection_id));
        }

        HypothesisPatch patch;
        // Assigns just the `RevisedFields` part of the patch; the members set below lie outside
        // this copy or replace what it brought.
        static_cast<RevisedFields&>(patch) = revision.fields;
        patch.revision = revision.revision;
        patch.evidence = revision.evidence;
        patch.status = HypothesisStatus::UnderCriticism;
        // Without a new statement the patch member keeps its default.
        if (revision.author_statement) patch.author_statement = std::optional<std::string>(*revision.author_statement);
        auto hypothesis = TRY(update_hypothesis(store, revision.hypothesis_id, patch));

        std::string body = "## Changes\n\n" + revision.changes + "\n";
        if (!revision.responses.empty()) {
            body += "\n## Responses\n\n";
            for (auto const& answer : revision.responses) {
                std::string response = answer.response;
                // Each answer is one Markdown list item, and a line break inside the response
                // would split it. For id A, disputed, with the response "no" and evidence E1 and
                // E2, the line reads `- A — disputed: no (evidence: E1, E2)`.
                for (auto& c : response)
                    if (c == '\n') c = ' ';
                body += fmt::format("- {} — {}: {}", answer.objection_id, status_text(answer.status),
                                    unicode::clip(response, note_response_limit));
                if (!answer.evidence.empty()) body += fmt::format(" (evidence: {})", fmt::join(answer.evidence, ", "));
                body += '\n';
            }
        }
        NewKbEntry note;
        note.kind = KbKind::Note;
        note.title = fmt::format("{} · revision {}: changes", revision.hypothesis_id, revision.revision);
        note.body = std::move(body);
        note.refs = Refs{.hypothesis_id = revision.hypothesis_id};
        note.agent_id = revision.agent_id;
        note.session_id = revision.session_id;
        note.task_id = revision.task_id;
        // Still inside `atomic`, so a note that can't be stored also takes back the answers and
        // the hypothesis update.
        auto entry = TRY(insert_kb_entry(store, std::move(note)));
        return RevisionOutcome{std::move(hypothesis), std::move(entry)};
    });
    if (!result) return result.error().fmt();
    return std::move(result).release_value();
}

// No checks give `[]`; one check with experiment E1 and finding "ok" gives
// `[{"experimentId":"E1","finding":"ok"}]`, without spaces.
StoreResult<std::string> independent_checks_json(std::vector<IndependentCheck> const& checks) {
    try {
        std::string out = "[";
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (i) out += ',';
            out += "{\"experimentId\":" + json_string(checks[i].experiment_id) +
                   ",\"finding\":" + json_string(checks[i].finding) + "}";
        }
        return out + "]";
    } catch (nlohmann::json::exception const& e) {
        // Turns the exception from `json_string`, for example on invalid UTF-8, into an error
        // value, since the callers pass failures on with `TRY` and don't catch.
        return LabStoreError::json(e.what());
    }
}

StoreResult<Review> map_review_row(Statement const& row) { return record_fields::read_row(row, review_fields()); }

// Expects a statement that is bound but not yet stepped, and runs it to its end. Order and limit
// are those of the caller's SQL.
StoreResult<std::vector<Review>> collect_reviews(Statement& rows) {
    std::vector<Review> out;
    while (TRY(rows.step())) out.push_back(TRY(map_review_row(rows)));
    return out;
}

StoreResult<Review> get_review(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(review_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Review {}", id));
    return map_review_row(stmt);
}

// Sorted by round, and by rowid among reviews of the same round.
StoreResult<std::vector<Review>> list_reviews_for_hypothesis(LabStore& store, std::string_view hypothesis_id) {
    auto stmt = TRY(store.db().cached(reviews_of_sql));
    TRY(stmt.bind(1, hypothesis_id));
    return collect_reviews(stmt);
}

TextResult<ReviewOutcome> insert_review(LabStore& store, NewReview const& in) {
    auto& db = store.db();
    auto result = atomic(db, [&]() -> StoreResult<ReviewOutcome> {
        if (in.round < 1) return LabStoreError::coded(codes::invalid_input, "Review rounds start at 1.");
        // Looked up before a number is drawn or a row written, so an unknown hypothesis is
        // reported as not found.
        if (!TRY(find_hypothesis(store, in.hypothesis_id)))
            return LabStoreError::not_found(fmt::format("Hypothesis {}", in.hypothesis_id));

        ReviewOutcome outcome;
        outcome.revisions_exhausted = in.revisions_exhausted;
        // Stores the review with its objections as an inner unit. Its failure comes out through
        // `TRY` and fails the outer unit too, so a partly filled `outcome` is never returned.
        outcome.review = TRY(atomic(db, [&]() -> StoreResult<Review> {
            auto review_id = TRY(next_id(store, "REV"));
            // Read once, so the review, its objections and the hypothesis update below share one
            // time.
            auto now = store.now_text();
            auto checks = TRY(independent_checks_json(in.independent_checks));
            {
                auto stmt = TRY(db.prepare(insert_review_sql));
                TRY(stmt.bind_all(review_id, in.hypothesis_id, in.reviewer_agent, in.round, verdict_text(in.verdict),
                                  in.summary, checks, in.session_id, in.task_id, now));
                TRY(stmt.execute());
            }
            // Runs after the review row exists, since each objection carries its id. The given
            // order becomes the insertion order, which the queries sorted by rowid rely on.
            for (auto const& objection : in.objections) {
                auto objection_id = TRY(next_id(store, "OBJ"));
                auto evidence = TRY(string_list_json(objection.evidence));
                {
                    auto stmt = TRY(db.prepare(insert_objection_sql));
                    TRY(stmt.bind_all(objection_id, in.hypothesis_id, review_id, severity_text(objection.severity),
                                      std::string(unicode::trim_view(objection.category)), objection.text, evidence,
                                      now));
                    TRY(stmt.execute());
                }
                outcome.objections.push_back(TRY(get_objection(store, objection_id)));
            }
            {
                auto stmt = TRY(db.prepare("UPDATE hypotheses SET updated_at = ?2 WHERE id = ?1"));
                TRY(stmt.bind_all(in.hypothesis_id, now));
                TRY(stmt.execute());
            }
            return get_review(store, review_id);
        }));

        // Only needs_revision with revisions left sets a status here. With the revisions
        // exhausted, or on accept or reject, this patch leaves the status out, and the caller sees
        // the exhaustion in `outcome.revisions_exhausted`.
        HypothesisPatch patch;
        if (in.verdict == ReviewVerdict::NeedsRevision && in.revisions_exhausted == RevisionsExhausted::No)
            patch.status = HypothesisStatus::NeedsRevision;
        // Has to follow the inserts, so that the objections of this very review are already stored
        // when the marking runs.
        if (in.verdict == ReviewVerdict::Reject)
            outcome.unresolved_count = static_cast<std::uint64_t>(TRY(mark_objections_unresolved(store, in.hypothesis_id)));
        if (in.critic_statement) patch.critic_statement = std::optional<std::string>(*in.critic_statement);
        // Called even when the patch is empty, because the result also supplies the hypothesis for
        // the outcome.
        outcome.hypothesis = TRY(update_hypothesis(store, in.hypothesis_id, patch));
        return outcome;
    });
    if (!result) return result.error().fmt();
    return std::move(result).release_value();
}

StoreResult<std::map<std::string, std::optional<std::string>>> objection_resolvers(LabStore& store,
                                                                                   std::string_view hypothesis_id) {
    std::map<std::string, std::optional<std::string>> resolved_by;
    auto stmt = TRY(store.db().prepare("SELECT id, resolved_by FROM objections WHERE hypothesis_id = ?1"));
    TRY(stmt.bind(1, hypothesis_id));
    // An objection without a resolver is in the map with an empty optional, while an id of another
    // hypothesis is missing altogether. `text_at` runs only when the column isn't NULL, which it
    // would refuse.
    while (TRY(stmt.step()))
        resolved_by[TRY(stmt.text_at(0))] = stmt.is_null(1) ? std::nullopt : std::optional(TRY(stmt.text_at(1)));
    return resolved_by;
}

// Newest means highest rowid, not the latest `created_at`. A limit of 0 gives an empty list, and
// SQLite takes a negative one as no limit.
StoreResult<std::vector<Review>> reviews_by_agent(LabStore& store, std::string_view agent_id, std::int64_t limit) {
    auto stmt = TRY(store.db().cached("SELECT * FROM reviews WHERE reviewer_agent = ?1 ORDER BY rowid DESC LIMIT ?2"));
    TRY(stmt.bind_all(agent_id, limit));
    return collect_reviews(stmt);
}

}  // namespace orvo::lab::store
