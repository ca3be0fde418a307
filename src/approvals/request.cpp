/*
 * Turns approval requests into JSON and reads the owner's answer back. `to_json` writes a request
 * with its risk as a word, and `read_decision` accepts an answer as a bare word or as a one-key
 * map, both looked up in the same word table. Nothing here keeps state, and a bad answer comes
 * back as an error value instead of a decision.
 */
#include "approvals/request.h"

#include <array>
#include <utility>

#include <fmt/core.h>

#include "common/json_read.h"

namespace orvo::approvals {

namespace {

constexpr std::array<std::pair<std::string_view, ApprovalDecision>, 3> decision_words = {{
    {"allow", ApprovalDecision::Allow},
    {"allowSession", ApprovalDecision::AllowSession},
    {"deny", ApprovalDecision::Deny},
}};

// Like the other argument readers, the refusal names what was found by its kind, never by its text.
constexpr std::string_view expected_decision =
    "\"allow\", \"allowSession\" or \"deny\", or a map with one of these keys and a null value";

std::optional<ApprovalDecision> decision_of(std::string_view word) {
    for (auto const& [text, decision] : decision_words)
        if (text == word) return decision;
    return std::nullopt;
}

AppError refuse(std::string_view found) {
    return AppError::message(fmt::format("invalid value: {}, expected {}", found, expected_decision));
}

}  // namespace

std::string_view to_word(ApprovalRisk risk) {
    switch (risk) {
    case ApprovalRisk::Low: return "low";
    case ApprovalRisk::Medium: return "medium";
    case ApprovalRisk::High: return "high";
    }
    ORVO_VERIFY(false);
    return "medium";
}

nlohmann::ordered_json to_json(ApprovalRequest const& request) {
    // An `ordered_json` keeps its keys in the order of insertion, so the order of these
    // assignments is the order in the output.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = request.id;
    out["toolName"] = request.tool_name;
    out["title"] = request.title;
    out["detail"] = request.detail;
    out["input"] = nlohmann::ordered_json(request.input);
    out["risk"] = std::string(to_word(request.risk));
    out["conversationId"] = request.conversation_id ? nlohmann::ordered_json(*request.conversation_id) : nullptr;
    out["createdAt"] = request.created_at;
    return out;
}

Result<ApprovalDecision> read_decision(nlohmann::json const& value) {
    if (value.is_string()) {
        if (auto decision = decision_of(value.get_ref<std::string const&>())) return *decision;
        return refuse("an unknown word");
    }
    if (!value.is_object()) return json_read::invalid_type(value, expected_decision);
    // Checked before the first element is read, since an empty map has none; `{}` is refused as "a
    // map with 0 keys".
    if (value.size() != 1) return refuse(fmt::format("a map with {} keys", value.size()));
    auto only = value.begin();
    auto decision = decision_of(only.key());
    if (!decision) return refuse("a map with an unknown key");
    // By now the key is one of the three known words, so the refusal may repeat it: `{"deny":
    // null}` gives Deny, `{"deny": 1}` is refused.
    if (!only.value().is_null())
        return refuse(fmt::format("{} under `{}`", json_read::type_name(only.value()), only.key()));
    return *decision;
}

}  // namespace orvo::approvals
