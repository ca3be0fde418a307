// The debate on a hypothesis: objections (`objections`) with their life cycle, the critic's resolutions and
// the author's revision; reviews (`reviews`) stored with their objections and their verdict applied.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/hypotheses.h"
#include "lab/store/kb.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

enum class ObjectionStatus { Open, Resolved, Disputed, Unresolved };
inline constexpr std::string_view objection_status_names[] = {"open", "resolved", "disputed", "unresolved"};
enum class Severity { Critical, Major, Minor, Info };
inline constexpr std::string_view severity_names[] = {"critical", "major", "minor", "info"};
enum class ReviewVerdict { Accept, NeedsRevision, Reject };
inline constexpr std::string_view review_verdict_names[] = {"accept", "needs_revision", "reject"};

inline std::string_view status_text(ObjectionStatus s) { return objection_status_names[static_cast<int>(s)]; }
inline std::string_view severity_text(Severity s) { return severity_names[static_cast<int>(s)]; }
inline std::string_view verdict_text(ReviewVerdict v) { return review_verdict_names[static_cast<int>(v)]; }

struct Objection {
    std::string id;
    std::string hypothesis_id;
    std::string review_id;
    Severity severity = Severity::Major;
    std::string category;
    std::string text;
    std::vector<std::string> evidence;
    ObjectionStatus status = ObjectionStatus::Open;
    std::optional<std::string> author_response;
    std::optional<std::string> resolution_note;
    std::string created_at;
    std::string updated_at;
};

struct ObjectionState {
    std::string id;
    ObjectionStatus status = ObjectionStatus::Open;
    std::optional<std::string> resolved_by;
    Severity severity = Severity::Major;
};

struct ObjectionResolution {
    std::string objection_id;
    std::string note;
    ObjectionStatus status = ObjectionStatus::Resolved;
};

struct ObjectionAnswer {
    std::string objection_id;
    std::string response;
    std::vector<std::string> evidence;
    ObjectionStatus status = ObjectionStatus::Resolved;
};

struct HypothesisRevision {
    std::string hypothesis_id;
    std::int64_t revision = 0;
    std::string changes;
    std::vector<ObjectionAnswer> responses;
    std::vector<EvidenceItem> evidence;
    RevisedFields fields;
    std::optional<std::string> author_statement;
    std::string agent_id;
    std::optional<std::string> session_id;
    std::string task_id;
};

struct RevisionOutcome {
    Hypothesis hypothesis;
    KbEntry note;
};

struct IndependentCheck {
    std::string experiment_id;
    std::string finding;
    friend bool operator==(IndependentCheck const&, IndependentCheck const&) = default;
};

struct Review {
    std::string id;
    std::string hypothesis_id;
    std::string reviewer_agent;
    std::int64_t round = 0;
    ReviewVerdict verdict = ReviewVerdict::Accept;
    std::string summary;
    std::vector<IndependentCheck> independent_checks;
    std::string created_at;
};

struct NewObjection {
    std::string category;
    std::string text;
    std::vector<std::string> evidence;
    Severity severity = Severity::Major;
};

enum class RevisionsExhausted { No, Yes };

struct NewReview {
    std::string hypothesis_id;
    std::string reviewer_agent;
    std::optional<std::string> session_id;
    std::int64_t round = 1;
    ReviewVerdict verdict = ReviewVerdict::Accept;
    std::string summary;
    std::vector<NewObjection> objections;
    std::vector<IndependentCheck> independent_checks;
    std::string task_id;
    std::optional<std::string> critic_statement;
    RevisionsExhausted revisions_exhausted = RevisionsExhausted::No;
};

struct ReviewOutcome {
    Review review;
    std::vector<Objection> objections;
    Hypothesis hypothesis;
    std::uint64_t unresolved_count = 0;
    RevisionsExhausted revisions_exhausted = RevisionsExhausted::No;
};

// A writer that reports its failure as the one text the calling tool hands to the agent.
template <class T>
using TextResult = Result<T, std::string>;

StoreResult<Objection> get_objection(LabStore& store, std::string_view id);
StoreResult<std::vector<Objection>> objections_for_hypothesis(LabStore& store, std::string_view hypothesis_id);
// The `resolved_by` column of each objection of a hypothesis, by objection id.
StoreResult<std::map<std::string, std::optional<std::string>>> objection_resolvers(LabStore& store,
                                                                                   std::string_view hypothesis_id);
// Lenient: an unknown status reads as open, an unknown severity as major.
TextResult<std::vector<ObjectionState>> objection_states(LabStore& store, std::string_view hypothesis_id);
StoreResult<Objection> map_objection_row(Statement const& row);
// The critic's resolutions, all or none.
TextResult<std::vector<Objection>> resolve_objections(LabStore& store, std::vector<ObjectionResolution> const& items);
// The author's answers, the revised hypothesis and a knowledge-base note, all or none.
TextResult<RevisionOutcome> answer_objections(LabStore& store, HypothesisRevision const& revision);
nlohmann::json objection_status_name(ObjectionStatus status);
// The objection's JSON form, members in declared order.
nlohmann::ordered_json objection_value(Objection const& objection);
// The records' fields: their columns and their JSON form.
record_fields::Table<Objection> const& objection_fields();
record_fields::Table<Review> const& review_fields();

// The review, its objections and its verdict's consequences, all or none; REV and OBJ numbers of a
// failed call are given back.
TextResult<ReviewOutcome> insert_review(LabStore& store, NewReview const& review);
StoreResult<Review> get_review(LabStore& store, std::string_view id);
StoreResult<std::vector<Review>> list_reviews_for_hypothesis(LabStore& store, std::string_view hypothesis_id);
StoreResult<std::vector<Review>> collect_reviews(Statement& rows);
// The agent's reviews, newest first, at most `limit`.
StoreResult<std::vector<Review>> reviews_by_agent(LabStore& store, std::string_view agent_id, std::int64_t limit);
StoreResult<Review> map_review_row(Statement const& row);
StoreResult<std::string> independent_checks_json(std::vector<IndependentCheck> const& checks);
nlohmann::json review_verdict_name(ReviewVerdict verdict);
// The review's JSON form, members in declared order.
nlohmann::ordered_json review_value(Review const& review);

}  // namespace orvo::lab::store
