/*
 * Keeps experiments from their insert to their end as done or failed, and counts the variants
 * tried in each trial family. A trial adds to its family's count only the named variants that the
 * family has not tried, and the statistics sum those counts and pool the Sharpe ratios of backtest
 * trials. The family's record of variants links the two: insert_trial checks it and then extends
 * it inside one atomic call. The last part gathers a hypothesis with its reviews, objections,
 * decisions and the experiments they cite.
 */
#include "lab/store/experiments.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/core.h>

#include "lab/store/ids.h"
#include "lab/store/json_lists.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view params_refusal = "experiment parameters must be a JSON object";

constexpr std::string_view find_sql = "SELECT * FROM experiments WHERE id = ?1";
constexpr std::string_view fail_sql =
    "UPDATE experiments SET status = 'failed', error = ?2, duration_ms = ?3, finished_at = ?4\n"
    "WHERE id = ?1";
// The row is matched by id alone, so a failed experiment can still be completed; clearing the
// error then removes the earlier failure's text.
constexpr std::string_view complete_sql =
    "UPDATE experiments SET status = 'done', summary = ?2, data_versions = ?3, code_version = ?4, is_trial = ?5,\n"
    "  n_variants = ?6, trial_sharpe = ?7, artifact_dir = ?8, warnings = ?9, duration_ms = ?10, finished_at = ?11,\n"
    "  error = NULL\n"
    "WHERE id = ?1";
constexpr std::string_view trial_sql =
    "INSERT INTO trials (family, source_kind, source_id, n_variants, sharpe, mission_id, session_id, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "RETURNING id";
constexpr std::string_view variant_sql = "INSERT INTO trial_variants (family, variant, trial_id) VALUES (?1, ?2, ?3)";
constexpr std::string_view tried_sql = "SELECT 1 FROM trial_variants WHERE family = ?1 AND variant = ?2";
constexpr std::string_view variant_sharpe_sql =
    "INSERT INTO trial_variant_sharpes (trial_id, variant, sharpe) VALUES (?1, ?2, ?3)";
constexpr std::string_view family_variants_sql = "SELECT variant FROM trial_variants WHERE family = ?1 ORDER BY variant";
// A family without trials sums to NULL, which COALESCE turns into 0.
constexpr std::string_view family_sum_sql = "SELECT COALESCE(SUM(n_variants), 0) FROM trials WHERE family = ?1";
// The Sharpe ratios pooled for the spread of trial Sharpes, of the trials `where` picks: one kind and one unit (a
// backtest's annualised Sharpe ratio of daily returns; an experiment's Sharpe is of another sample and horizon),
// and only of variants the family had not tried (a re-run repeats a Sharpe already pooled). Each new variant's
// where the trial named their Sharpe ratios, else the trial's own, for a trial that tried something new.
std::string named_sharpes_sql(std::string_view where) {
    // The brackets around `where` keep an OR inside it from escaping the conditions that follow.
    return fmt::format("SELECT trials.id, s.sharpe FROM trials JOIN trial_variant_sharpes s ON s.trial_id = trials.id\n"
                       "WHERE ({}) AND source_kind = 'backtest' AND s.sharpe IS NOT NULL\n"
                       "ORDER BY trials.id, s.variant",
                       where);
}
std::string own_sharpes_sql(std::string_view where) {
    // NOT EXISTS looks for a row, not for a value: a trial whose named variants all have a NULL
    // Sharpe ratio appears in neither read. Requiring n_variants above 0 leaves out a trial that
    // repeated only known variants, since insert_trial stores 0 for it.
    return fmt::format("SELECT id, sharpe FROM trials\n"
                       "WHERE ({}) AND source_kind = 'backtest' AND n_variants > 0 AND sharpe IS NOT NULL\n"
                       "  AND NOT EXISTS (SELECT 1 FROM trial_variant_sharpes s WHERE s.trial_id = trials.id)\n"
                       "ORDER BY id",
                       where);
}
// The trials a backtest was given when it started (recorded no later than its row, and before its own trial: the
// store clock may not move between two writes) and its own trial; runs that finished while it ran are not among
// them.
constexpr std::string_view backtest_trials_where =
    "family = ?1 AND ((source_kind = 'backtest' AND source_id = ?2)\n"
    "  OR (created_at <= (SELECT created_at FROM backtests WHERE id = ?2)\n"
    "      AND id < COALESCE((SELECT MIN(id) FROM trials WHERE family = ?1 AND source_kind = 'backtest'\n"
    "                         AND source_id = ?2), 9223372036854775807)))";
}  // namespace

record_fields::Table<Experiment, NewExperiment> const& experiment_fields() {
    using F = record_fields::Table<Experiment, NewExperiment>;
    using E = Experiment;
    namespace c = record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    // The `given` entries are the caller's input. The `field` entries are set by the store: id,
    // status and created_at at the insert, the rest when the experiment is completed or fails.
    static F const table{{
        F::field("id", "id", &E::id, text),
        F::given("sessionId", "session_id", &E::session_id, optional_text),
        F::given("taskId", "task_id", &E::task_id, optional_text),
        F::given("agentId", "agent_id", &E::agent_id, optional_text),
        F::given("kind", "kind", &E::kind, text),
        F::given("purpose", "purpose", &E::purpose, optional_text),
        F::given("params", "params", &E::params, c::object_only<params_refusal>()),
        F::field("dataVersions", "data_versions", &E::data_versions, c::text_map()),
        F::field("codeVersion", "code_version", &E::code_version, optional_text),
        F::field("status", "status", &E::status, c::enumeration<ExperimentStatus, experiment_status_names>()),
        c::page_only(F::field("summary", "summary", &E::summary, c::optional_object())),
        F::field("isTrial", "is_trial", &E::is_trial, c::flag()),
        F::field("nVariants", "n_variants", &E::n_variants, c::integer()),
        F::field("error", "error", &E::error, optional_text),
        F::field("createdAt", "created_at", &E::created_at, text),
        F::field("durationMs", "duration_ms", &E::duration_ms, c::optional_integer()),
        F::field("", "warnings", &E::warnings, c::text_list()),
    }};
    return table;
}

StoreResult<Experiment> map_experiment_row(Statement const& row) { return record_fields::read_row(row, experiment_fields()); }

StoreResult<Experiment> insert_experiment(LabStore& store, NewExperiment in) {
    // A new row starts as running; fail_experiment and complete_experiment move it on from there.
    static std::string const sql = record_fields::insert_sql(
        "experiments", {"id"}, experiment_fields(), {{"status", "'running'"}, {"created_at", std::nullopt}});
    // Trimming comes before the check, so a kind of white space alone is refused too.
    in.kind = std::string(unicode::trim_view(in.kind));
    if (in.kind.empty()) return LabStoreError::coded(codes::invalid_input, "An experiment needs a kind.");
    auto id = TRY(record_fields::insert(store, sql, "EXP", in, experiment_fields()));
    auto found = TRY(find_experiment(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Experiment {}", id));
    return std::move(*found);
}

// A missing row is an empty optional and not an error. The writers here turn that into NotFound,
// while hypothesis_detail simply leaves the experiment out.
StoreResult<std::optional<Experiment>> find_experiment(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<Experiment>{};
    return std::optional<Experiment>(TRY(map_experiment_row(stmt)));
}

StoreResult<Experiment> fail_experiment(LabStore& store, std::string_view id, std::string_view error,
                                        std::optional<std::int64_t> duration_ms) {
    {
        // The block ends the update statement before the row is read again through another one.
        auto stmt = TRY(store.db().prepare(fail_sql));
        TRY(stmt.bind_all(id, error, duration_ms, store.now_text()));
        // No changed row means that no experiment has this id.
        if (TRY(stmt.execute()) == 0) return LabStoreError::not_found(fmt::format("Experiment {}", id));
    }
    auto found = TRY(find_experiment(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Experiment {}", id));
    return std::move(*found);
}

StoreResult<Experiment> complete_experiment(LabStore& store, std::string_view id, ExperimentOutcome const& outcome) {
    std::optional<std::string> summary;
    // Without a summary the column is set to NULL, which overwrites a summary stored before.
    if (outcome.summary) summary = TRY(compact_json(*outcome.summary));
    // Starting from an explicit object makes an empty set of versions {} and not null, which a
    // default JSON value would give.
    nlohmann::json versions = nlohmann::json::object();
    for (auto const& [name, version] : outcome.data_versions) versions[name] = version;
    auto data_versions = TRY(compact_json(versions));
    auto warnings = TRY(compact_json(nlohmann::json(outcome.warnings)));
    {
        auto stmt = TRY(store.db().prepare(complete_sql));
        // The values follow the order of ?1 to ?11 in complete_sql, so a column added there needs
        // its value at the same place here. A Sharpe ratio that is NaN or infinite is stored as
        // NULL.
        TRY(stmt.bind_all(id, summary, data_versions, outcome.code_version, std::int64_t{outcome.is_trial ? 1 : 0},
                          outcome.n_variants,
                          outcome.trial_sharpe && std::isfinite(*outcome.trial_sharpe) ? Value::of(*outcome.trial_sharpe)
                                                                                        : Value::null(),
                          outcome.artifact_dir, warnings, outcome.duration_ms, store.now_text()));
        if (TRY(stmt.execute()) == 0) return LabStoreError::not_found(fmt::format("Experiment {}", id));
    }
    auto found = TRY(find_experiment(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Experiment {}", id));
    return std::move(*found);
}

namespace {
// std::unique removes only neighbours that are equal, so the sort has to come first.
void make_distinct(std::vector<std::string>& texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// The distinct variants among `variants` that the family has not tried, in sorted order.
StoreResult<std::vector<std::string>> untried_variants(LabStore& store, std::string_view family,
                                                       std::vector<std::string> variants) {
    // With "a" already tried, {"b", "a", "b"} becomes {"a", "b"} and then yields {"b"}.
    make_distinct(variants);
    std::vector<std::string> untried;
    for (auto& variant : variants) {
        auto stmt = TRY(store.db().cached(tried_sql));
        TRY(stmt.bind_all(family, variant));
        // A row from tried_sql means that the family has this variant already.
        if (!TRY(stmt.step())) untried.push_back(std::move(variant));
    }
    return untried;
}
}  // namespace

// Works in two modes. With named variants the count is worked out from those that are new to the
// family, and the caller's n_variants is ignored; without names n_variants is stored as given and
// no variant rows are written.
StoreResult<std::int64_t> insert_trial(LabStore& store, NewTrial in) {
    auto family = std::string(unicode::trim_view(in.family));
    // A list of variants that is present but empty is refused, even when n_variants is positive.
    if (family.empty() || (in.variants ? in.variants->empty() : in.n_variants <= 0))
        return LabStoreError::coded(codes::invalid_input, "A trial needs a family and at least one variant.");
    // The check for untried variants, the trial row and the variant rows belong together: a
    // failure halfway must not leave a counted trial whose variants still look untried.
    return atomic(store.db(), [&]() -> StoreResult<std::int64_t> {
        // Each named variant's count and Sharpe ratio, from its first mention.
        std::map<std::string, std::pair<std::int64_t, std::optional<double>>> named;
        std::vector<std::string> untried;
        if (in.variants) {
            for (std::size_t i = 0; i < in.variants->size(); ++i) {
                // The counts and Sharpe ratios run parallel to the variants and may be shorter. A
                // missing count is 1, and a given one is raised to at least 1.
                auto count = i < in.variant_counts.size() ? std::max<std::int64_t>(in.variant_counts[i], 1) : 1;
                auto sharpe = i < in.variant_sharpes.size() ? in.variant_sharpes[i] : std::nullopt;
                // try_emplace ignores a name that is already there, so the first mention wins even
                // if its Sharpe ratio is missing and a later one has it.
                named.try_emplace((*in.variants)[i], count, sharpe && std::isfinite(*sharpe) ? sharpe : std::nullopt);
            }
            // This moves the list of variants away, so the loop that reads it has to run before.
            untried = TRY(untried_variants(store, family, std::move(*in.variants)));
            in.n_variants = 0;
            // For variants a, b, a with counts 3, 2, 5 and b tried before, only a is new and the
            // trial counts 3. If all were tried, the trial is still inserted with 0.
            for (auto const& variant : untried) in.n_variants += named[variant].first;
        }
        auto stmt = TRY(store.db().prepare(trial_sql));
        TRY(stmt.bind_all(family, in.source_kind, in.source_id, in.n_variants,
                          in.sharpe && std::isfinite(*in.sharpe) ? Value::of(*in.sharpe) : Value::null(),
                          in.mission_id, in.session_id, store.now_text()));
        if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
        auto id = TRY(stmt.integer_at(0));
        // Stepping to the end completes the insert before the statements below refer to its id.
        while (TRY(stmt.step())) {
        }
        // Only untried variants are written, so each is linked to the first trial in the family
        // that named it.
        for (auto const& variant : untried) {
            auto add = TRY(store.db().cached(variant_sql));
            TRY(add.bind_all(family, variant, id));
            TRY(add.execute());
            // Once a trial names its variants' Sharpe ratios, those are its own in the family's spread, also
            // when it has none.
            if (!in.variant_sharpes.empty()) {
                auto const& sharpe = named[variant].second;
                auto keep = TRY(store.db().cached(variant_sharpe_sql));
                TRY(keep.bind_all(id, variant, sharpe ? Value::of(*sharpe) : Value::null()));
                TRY(keep.execute());
            }
        }
        return id;
    });
}

StoreResult<std::int64_t> count_tried_variants(LabStore& store, std::string_view family,
                                               std::vector<std::string> variants) {
    // Duplicates must go before the sizes are compared. For {"a", "a", "b"} with "a" tried the
    // result is 2 - 1 = 1; with the duplicate kept it would be 3 - 1 = 2.
    make_distinct(variants);
    // Passed as a copy, because its size is still needed on the next line.
    auto untried = TRY(untried_variants(store, family, variants));
    return static_cast<std::int64_t>(variants.size() - untried.size());
}

namespace {
// The pooled Sharpe ratios of the trials `where` picks (its parameters bound by `bind`), in trial order.
template <typename Bind>
StoreResult<std::vector<double>> pooled_sharpes(LabStore& store, std::string const& named_sql,
                                                std::string const& own_sql, Bind const& bind) {
    // Each row keeps its trial id for the sort. Named rows (2, 0.5), (2, 0.7), (5, 1.1) and an own
    // row (3, 0.9) come out as 0.5, 0.7, 0.9, 1.1; the stable sort keeps the variant order within
    // trial 2.
    std::vector<std::pair<std::int64_t, double>> rows;
    for (auto const* sql : {&named_sql, &own_sql}) {
        auto stmt = TRY(store.db().cached(*sql));
        // The same binder serves both reads, so their conditions must use the same parameters.
        // Both queries leave out NULL Sharpe ratios, so the column read as a real below has a
        // value.
        TRY(bind(stmt));
        while (TRY(stmt.step())) rows.emplace_back(TRY(stmt.integer_at(0)), TRY(stmt.real_at(1)));
    }
    // A trial's Sharpe ratios come from one of the two reads, each in order.
    std::stable_sort(rows.begin(), rows.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<double> sharpes;
    for (auto const& row : rows) sharpes.push_back(row.second);
    return sharpes;
}
}  // namespace

// n_trials is the sum of the variant counts and not the number of rows: trials of 3, 0 and 2
// variants give 5. An unknown family gives 0 and empty lists, not an error.
StoreResult<TrialFamilyStats> trial_family_stats(LabStore& store, std::string_view family) {
    TrialFamilyStats stats{std::string(family), 0, {}, {}};
    {
        auto stmt = TRY(store.db().prepare(family_sum_sql));
        TRY(stmt.bind(1, family));
        if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
        stats.n_trials = TRY(stmt.integer_at(0));
    }
    static std::string const named_sql = named_sharpes_sql("family = ?1");
    static std::string const own_sql = own_sharpes_sql("family = ?1");
    stats.sharpes = TRY(pooled_sharpes(store, named_sql, own_sql, [&](auto& stmt) { return stmt.bind(1, family); }));
    // The variants come from the family's own record, so those first named by a trial that was no
    // backtest are listed too, though its Sharpe ratio is not pooled.
    auto stmt = TRY(store.db().cached(family_variants_sql));
    TRY(stmt.bind(1, family));
    while (TRY(stmt.step())) stats.variants.push_back(TRY(stmt.text_at(0)));
    return stats;
}

// Gives the family as the backtest met it. If its first trial has id 12, trial 9 counts when it
// was recorded no later than the backtest's row, while trial 15 of another run does not, even at
// an equal time. Without a trial of its own only the time limits the choice; without a backtest
// row the time comparison is NULL and only trials of its own remain. The list of variants stays
// empty here.
StoreResult<TrialFamilyStats> trial_family_stats_of_backtest(LabStore& store, std::string_view family,
                                                             std::string_view backtest_id) {
    static std::string const sum_sql =
        fmt::format("SELECT COALESCE(SUM(n_variants), 0) FROM trials WHERE {}", backtest_trials_where);
    static std::string const named_sql = named_sharpes_sql(backtest_trials_where);
    static std::string const own_sql = own_sharpes_sql(backtest_trials_where);
    TrialFamilyStats stats{std::string(family), 0, {}, {}};
    {
        auto stmt = TRY(store.db().prepare(sum_sql));
        TRY(stmt.bind_all(family, backtest_id));
        if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
        stats.n_trials = TRY(stmt.integer_at(0));
    }
    stats.sharpes = TRY(pooled_sharpes(store, named_sql, own_sql,
                                       [&](auto& stmt) { return stmt.bind_all(family, backtest_id); }));
    return stats;
}

std::vector<std::string> cited_experiment_ids(Hypothesis const& hypothesis, std::vector<Review> const& reviews,
                                              std::vector<Objection> const& objections) {
    std::vector<std::string> ids;
    auto add = [&](std::string const& text) {
        // Objection evidence can hold other text, so the prefix picks out the ids. The search
        // keeps the first mention of each and with it the order: the hypothesis's evidence, then
        // the reviews, then the objections.
        if (text.starts_with("EXP-") && std::find(ids.begin(), ids.end(), text) == ids.end()) ids.push_back(text);
    };
    for (auto const& item : hypothesis.evidence) add(item.experiment_id);
    for (auto const& review : reviews)
        for (auto const& check : review.independent_checks) add(check.experiment_id);
    for (auto const& objection : objections)
        for (auto const& text : objection.evidence) add(text);
    return ids;
}

StoreResult<HypothesisDetail> hypothesis_detail(LabStore& store, std::string_view id) {
    HypothesisDetail d;
    d.hypothesis = TRY(get_hypothesis(store, id));
    d.reviews = TRY(list_reviews_for_hypothesis(store, id));
    d.objections = TRY(objections_for_hypothesis(store, id));
    // The list comes newest first, so if the limit cuts it the oldest decisions are lost; the
    // reversal below then puts the rest in order from old to new.
    d.decisions = TRY(list_decisions(store, {.limit = 1000, .subject_kind = "hypothesis", .subject_id = std::string(id)}));
    std::reverse(d.decisions.begin(), d.decisions.end());
    // Needs the reviews and objections loaded above, since their citations count too. An id
    // without a stored experiment is skipped, but a failed read ends the whole call.
    for (auto const& cited : cited_experiment_ids(d.hypothesis, d.reviews, d.objections))
        if (auto found = TRY(find_experiment(store, cited))) d.experiments.push_back(std::move(*found));
    d.children = TRY(list_child_hypotheses(store, id));
    auto [author, critic] = TRY(hypothesis_statements(store.db(), id));
    d.author_statement = std::move(author);
    d.critic_statement = std::move(critic);
    return d;
}

}  // namespace orvo::lab::store
