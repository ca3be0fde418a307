// The analysis tools that ask the research worker directly: lab_features_list.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lab/mcp/endpoint.h"

namespace orvo::lab::mcp::work {

// The section the agent asked for: none for a missing, blank or non-text `section`.
Checked<std::optional<std::string>> section_arg(nlohmann::json const& args);
// The answer for the worker's features.list result: all of it, or only the asked section (null when absent).
LabToolReply features_answer(nlohmann::json const& worker_result, std::optional<std::string> const& section);
boost::asio::awaitable<ToolAnswer> features_list(LabToolCall const& call);

}  // namespace orvo::lab::mcp::work
