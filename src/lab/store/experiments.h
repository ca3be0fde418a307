// Experiments in `experiments` (started "running", found, marked failed) and the multiple-testing ledger
// in `trials` (appended, summed per family, each variant of a family counted once through `trial_variants`, with
// its Sharpe ratio in `trial_variant_sharpes`); and
// the whole debate on one hypothesis in one read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/debate.h"
#include "lab/store/decisions.h"
#include "lab/store/hypotheses.h"
#include "lab/store/record_fields.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

enum class ExperimentStatus { Running, Done, Failed };
inline constexpr std::string_view experiment_status_names[] = {"running", "done", "failed"};

struct NewExperiment {
    std::string kind;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    std::optional<std::string> agent_id;
    std::optional<std::string> purpose;
    nlohmann::json params = nlohmann::json::object();
};

// The stored experiment: what its author gave, and how its run went.
struct Experiment : NewExperiment {
    std::string id;
    std::map<std::string, std::string> data_versions;
    std::optional<std::string> code_version;
    ExperimentStatus status = ExperimentStatus::Running;
    std::optional<nlohmann::json> summary;
    bool is_trial = false;
    std::int64_t n_variants = 0;
    std::optional<std::string> error;
    std::string created_at;
    std::optional<std::int64_t> duration_ms;
    std::vector<std::string> warnings;
};

struct NewTrial {
    std::string family;
    std::string source_kind;
    std::string source_id;
    std::int64_t n_variants = 1;
    std::optional<double> sharpe;
    std::optional<std::string> mission_id;
    std::optional<std::string> session_id;
    // The identities of the variants the trial tried, when they are known: only those the family has not tried
    // count, and the trial's n_variants becomes their number (0 for a run that tried nothing new). Without them
    // all n_variants count.
    std::optional<std::vector<std::string>> variants;
    // Beside `variants`, when given (the same length): how many variants each one stands for (a digest of a grid
    // too large to name stands for all of its combinations; 1 where not given) and the annualised Sharpe ratio of
    // each, kept for the spread of the family's Sharpe ratios.
    std::vector<std::int64_t> variant_counts;
    std::vector<std::optional<double>> variant_sharpes;
};

struct TrialFamilyStats {
    std::string family;
    std::int64_t n_trials = 0;  // the variants tried
    // The annualised Sharpe ratios of the variants the family's backtests tried first, in trial order: each
    // variant's where the trial named them with their Sharpe ratios, else the trial's own.
    std::vector<double> sharpes;
    // The identities of the variants tried (`trial_family_stats` only), in sorted order.
    std::vector<std::string> variants;
};

StoreResult<Experiment> insert_experiment(LabStore& store, NewExperiment experiment);
// The record's fields: its columns, its JSON form and what the author gives.
record_fields::Table<Experiment, NewExperiment> const& experiment_fields();
StoreResult<std::optional<Experiment>> find_experiment(LabStore& store, std::string_view id);
StoreResult<Experiment> fail_experiment(LabStore& store, std::string_view id, std::string_view error,
                                        std::optional<std::int64_t> duration_ms);
// What a finished analysis stores on its experiment.
struct ExperimentOutcome {
    std::optional<nlohmann::json> summary;  // an object, or none
    std::map<std::string, std::string> data_versions;
    std::optional<std::string> code_version;
    bool is_trial = false;
    std::int64_t n_variants = 0;
    std::optional<double> trial_sharpe;  // finite, or none
    std::optional<std::string> artifact_dir;
    std::vector<std::string> warnings;
    std::int64_t duration_ms = 0;
};
// Marks the experiment done with its outcome; "Experiment {id}" not found when no row changed.
StoreResult<Experiment> complete_experiment(LabStore& store, std::string_view id, ExperimentOutcome const& outcome);
StoreResult<Experiment> map_experiment_row(Statement const& row);
StoreResult<std::int64_t> insert_trial(LabStore& store, NewTrial trial);
// How many of the distinct `variants` the family has already tried.
StoreResult<std::int64_t> count_tried_variants(LabStore& store, std::string_view family,
                                               std::vector<std::string> variants);
StoreResult<TrialFamilyStats> trial_family_stats(LabStore& store, std::string_view family);
// The family as a backtest could count it: the trials recorded when it started and its own trial, none of the
// runs that finished after it started.
StoreResult<TrialFamilyStats> trial_family_stats_of_backtest(LabStore& store, std::string_view family,
                                                             std::string_view backtest_id);

struct HypothesisDetail {
    Hypothesis hypothesis;
    std::vector<Review> reviews;
    std::vector<Objection> objections;
    std::vector<Decision> decisions;  // oldest first
    std::vector<Experiment> experiments;
    std::vector<Hypothesis> children;
    std::optional<std::string> author_statement;
    std::optional<std::string> critic_statement;
};

// The ids that start with "EXP-" in the evidence, the reviews' checks and the objections' evidence, in
// order of first citation, each once.
std::vector<std::string> cited_experiment_ids(Hypothesis const& hypothesis, std::vector<Review> const& reviews,
                                              std::vector<Objection> const& objections);
StoreResult<HypothesisDetail> hypothesis_detail(LabStore& store, std::string_view id);

}  // namespace orvo::lab::store
