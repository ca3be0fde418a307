// The analysis tools: lab_features_list asks the research worker directly; lab_analysis_run and
// lab_analysis_custom check their arguments and run the study as an experiment (analysis_job.h).
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/tool_args.h"

namespace orvo::lab::tools::work {

inline constexpr std::string_view feature_sections[] = {"features", "studies", "detectors"};

// The modules custom code may import, in the order the worker's gate admits them (its allow-list, to which the
// lab's Python tests hold the tool texts written from this one).
inline constexpr std::string_view custom_code_imports[] = {"numpy",     "pandas",    "math",        "statistics", "scipy.stats",
                                                           "itertools", "functools", "collections", "dataclasses"};

// The arguments of lab_analysis_custom that its schema states too.
inline constexpr args::Text custom_code{"code", 20000};
inline constexpr args::List custom_symbols{"symbols", 8, 16};
inline constexpr args::List custom_features{"features", 60, 80};

// The section the agent asked for: none for a missing, blank or non-text `section`.
Checked<std::optional<std::string>> section_arg(nlohmann::json const& args);
// The answer for the worker's features.list result: all of it, or only the asked section (null when absent).
LabToolReply features_answer(nlohmann::json const& worker_result, std::optional<std::string> const& section);
boost::asio::awaitable<ToolAnswer> features_list(LabToolCall const& call);

// A built-in study of the worker, with its parameters.
boost::asio::awaitable<ToolAnswer> analysis_run(LabToolCall const& call);
// The agent's own code, run by the worker in its sandbox.
boost::asio::awaitable<ToolAnswer> analysis_custom(LabToolCall const& call);
// The normalised `inputs` of lab_analysis_custom: symbols, features and, when given, zones.
Checked<nlohmann::json> custom_inputs_arg(nlohmann::json const& args);

}  // namespace orvo::lab::tools::work
