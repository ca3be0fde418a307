/*
 * Answers a request for the feature list by asking the research worker for all of it and cutting
 * the result down to one section. The argument is checked first, so a wrong section is refused
 * without a call to the worker.
 */
#include "lab/mcp/work/analysis_tools.h"

#include <chrono>

#include <fmt/format.h>

#include "lab/worker/call.h"

namespace orvo::lab::mcp::work {

Checked<std::optional<std::string>> section_arg(nlohmann::json const& args) {
    auto found = args.is_object() ? args.find("section") : args.end();
    if (!args.is_object() || found == args.end() || !found->is_string())
        return std::optional<std::string>{};
    auto text = found->get<std::string>();
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::optional<std::string>{};
    // For " studies " the first kept index is 1 and the last 7, so 7 - 1 + 1 = 7 characters
    // remain. The comparison below is case-sensitive: "Studies" is refused.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text != "features" && text != "studies" && text != "detectors")
        return Refusal{"“section” must be features, studies or detectors."};
    return std::optional<std::string>(std::move(text));
}

LabToolReply features_answer(nlohmann::json const& worker_result, std::optional<std::string> const& section) {
    if (!section)
        return {worker_result, "all", {}};
    // Stays null for a result that is no object, so the asked section's key is present in the
    // answer either way.
    nlohmann::json part = nullptr;
    if (worker_result.is_object())
        if (auto found = worker_result.find(*section); found != worker_result.end()) part = *found;
    return {nlohmann::json::object({{*section, part}}), *section, {}};
}

boost::asio::awaitable<ToolAnswer> features_list(LabToolCall const& call) {
    auto section = section_arg(call.args);
    if (!section)
        co_return section.error();
    auto asked = worker::call(*call.app, worker::PoolKind::Compute, "features.list", nlohmann::json::object(),
                              std::chrono::seconds(120));
    auto reply = co_await std::move(asked);
    if (!reply)
        co_return Refusal{fmt::format("The research runtime could not complete features.list: {}", reply.error().text())};
    // `*section` is the inner optional: it may still be empty, which selects the whole result.
    co_return features_answer(*reply, *section);
}

}  // namespace orvo::lab::mcp::work
