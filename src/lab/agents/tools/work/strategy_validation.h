// The research worker's check of a strategy spec, and the two readers of loosely typed worker results that
// the analyses and backtests share: a list of texts and a map of texts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/agents/tools/rules.h"
#include "lab/home/run_context.h"

namespace orvo::lab::tools::work {

// Only an array counts; null items are skipped, strings taken as they are, anything else as compact JSON.
std::vector<std::string> text_list(nlohmann::json const* value);
// Only an object counts; string values taken as they are, anything else as compact JSON; ordered by key.
std::map<std::string, std::string> text_map(nlohmann::json const* value);

// What is stored for a valid spec: the worker's normalised form and its hash.
struct ValidatedSpec {
    nlohmann::json spec;
    std::string spec_hash;
};

// The worker's answer (or its failure) to strategy.validate for `submitted`, read into the stored form or the
// refusal that says nothing was stored.
Checked<ValidatedSpec> read_validation(Result<nlohmann::json> const& reply, nlohmann::json const& submitted);
// Asks the compute pool's worker (120 s) and reads its answer; holds no lab lock while it waits.
boost::asio::awaitable<Checked<ValidatedSpec>> validate_strategy_spec(LabToolCall const& call, nlohmann::json spec);

}  // namespace orvo::lab::tools::work
