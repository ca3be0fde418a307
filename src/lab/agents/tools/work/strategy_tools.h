// lab_strategy_create and lab_strategy_revise: the CQRO turns approved hypotheses into a strategy and its
// numbered versions. Each call checks on the store lane, has the worker validate the spec off the lane, then
// checks again and writes on it, since the lab may have changed while the worker ran.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/tool_args.h"
#include "lab/agents/tools/work/strategy_validation.h"
#include "lab/store/strategies.h"

namespace orvo::lab::tools::rules {

// The ids a strategy version is built from, and the evidence ids of one provenance entry.
inline constexpr args::List strategy_hypotheses{"hypotheses", 20, 20};
inline constexpr args::List provenance_evidence{"evidence", 20, 200};

// `provenance`: none when absent or null, else at most 40 component entries read in order.
Checked<std::optional<std::vector<store::ComponentProvenance>>> provenance_arg(nlohmann::json const& args);
// `hypotheses`: none when absent or null, else at most 20 well-formed HYP ids.
Checked<std::optional<std::vector<std::string>>> hypothesis_ids_arg(nlohmann::json const& args);

}  // namespace orvo::lab::tools::rules

namespace orvo::lab::tools {

struct StrategyCreateArgs {
    std::string name;
    nlohmann::json spec;
    std::vector<store::ComponentProvenance> provenance;
    std::vector<std::string> hypotheses;
};
struct StrategyReviseArgs {
    std::string strategy_id;
    nlohmann::json spec;
    std::string change_note;
    std::optional<std::vector<store::ComponentProvenance>> provenance;
    std::optional<std::vector<std::string>> hypotheses;
};

Checked<StrategyCreateArgs> strategy_create_args(nlohmann::json const& args);
Checked<StrategyReviseArgs> strategy_revise_args(nlohmann::json const& args);

// The check phases: what the store phase repeats; the caller runs on the store lane.
std::optional<std::string> check_strategy_create(store::LabStore& store, CallerInLab const& who,
                                                 LabRunContext const& run, StrategyCreateArgs const& args);
std::optional<std::string> check_strategy_revise(store::LabStore& store, CallerInLab const& who,
                                                 LabRunContext const& run, StrategyReviseArgs const& args);

// The store phases: the checks again, then the write.
Checked<store::CreatedStrategy> store_new_strategy(store::LabStore& store, CallerInLab const& who,
                                                   LabRunContext const& run, StrategyCreateArgs const& args,
                                                   work::ValidatedSpec const& spec);
// The strategy after the write, for its status, and the new version.
struct RevisedStrategy {
    store::Strategy strategy;
    store::StrategyVersion version;
};
Checked<RevisedStrategy> store_strategy_revision(
    store::LabStore& store, CallerInLab const& who, LabRunContext const& run, StrategyReviseArgs const& args,
    work::ValidatedSpec const& spec);

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

boost::asio::awaitable<ToolAnswer> strategy_create(LabToolCall const& call);
boost::asio::awaitable<ToolAnswer> strategy_revise(LabToolCall const& call);

}  // namespace orvo::lab::tools::work
