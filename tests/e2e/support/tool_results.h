// Reading the Messages stand-in's request log: the tool results that Claude Code sent back to the model.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::test {

// The first tool_result block for `tool_use_id` in any logged request, or null.
inline nlohmann::json find_tool_result(std::vector<nlohmann::json> const& requests, std::string const& tool_use_id) {
    for (auto const& r : requests) {
        if (!r["body"].is_object() || !r["body"].contains("messages")) continue;
        for (auto const& message : r["body"]["messages"]) {
            if (!message["content"].is_array()) continue;
            for (auto const& block : message["content"])
                if (block.value("type", "") == "tool_result" && block.value("tool_use_id", "") == tool_use_id)
                    return block;
        }
    }
    return nullptr;
}

// A tool result's content as one text: the program sends either a string or a list of text blocks.
inline std::string result_text(nlohmann::json const& block) {
    auto const& content = block["content"];
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    if (content.is_array())
        for (auto const& part : content)
            if (part.value("type", "") == "text") text += part.value("text", "");
    return text;
}

}  // namespace orvo::test
