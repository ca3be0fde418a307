// An analysis as an experiment: the set-up that records the `experiments` row before anything is computed, the
// job that has the research worker compute it and stores its outcome, and the call's bounded wait for that job.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/endpoint.h"
#include "lab/store/experiments.h"
#include "lab/research/research.h"

namespace orvo::lab::tools::work {

// What the set-up hands the job: the new experiment and the data boundary of the run.
struct AnalysisSetup {
    store::Experiment experiment;
    std::optional<std::string> holdout_start;
    // The last research day: the day before the holdout start.
    std::optional<std::string> until;
    // The trial family: the mission id of the run's session, or "lab".
    std::string family;
    std::optional<std::string> mission_id;
};

// Checks the caller and records the running experiment. On the store lane.
Checked<AnalysisSetup> prepare_analysis_run(LabToolCall const& call, std::string kind,
                                            std::optional<std::string> purpose, nlohmann::json params);

// The seed of an experiment's study: the first eight bytes of the SHA-256 of its id, big-endian, top bit clear.
std::uint64_t experiment_seed(std::string_view experiment_id);

// The worker's result as the experiment stores it; anything that is not an object reads as an empty one.
struct AnalysisResult {
    bool is_trial = false;
    std::int64_t n_variants = 0;  // as stored: at least 1 for a trial
    std::optional<nlohmann::json> summary;
    std::map<std::string, std::string> data_versions;
    std::optional<std::string> code_version;
    nlohmann::json trial_sharpe;  // as the worker sent it when a number, else null
    std::optional<std::string> artifact_dir;
    std::vector<std::string> warnings;
    nlohmann::json tables;  // only for the answer
};
AnalysisResult read_analysis_result(nlohmann::json const& result);
// A table preview per member of the result's `tables`: its row count, the first row's columns, three rows.
nlohmann::json table_previews(nlohmann::json const& tables);

// Runs the worker request as a job of its own and waits for it at most 12 minutes: the job's answer, the
// still-running answer, or the failure of a crashed job (which leaves the experiment failed).
boost::asio::awaitable<ToolAnswer> await_analysis(LabToolCall call, AnalysisSetup setup, nlohmann::json params,
                                                  worker::Method method);
// The job: the worker call (40 minutes), then the experiment done or failed, its event and change notice.
boost::asio::awaitable<ToolAnswer> run_analysis_job(LabToolCall call, AnalysisSetup setup, nlohmann::json params,
                                                    worker::Method method);

}  // namespace orvo::lab::tools::work
