/*
 * Turns C++ values into the JSON that answers are built from. Members keep their place when there
 * is no usable value: a missing text and a number that is NaN or infinite become null instead of a
 * dropped key.
 */
#include "lab/agents/tools/view/values.h"

#include <cmath>

namespace orvo::lab::tools::view {

// The lab's ordered writers give the same members; the answers are written in key order.
nlohmann::json sorted(nlohmann::ordered_json const& value) { return nlohmann::json::parse(value.dump()); }

nlohmann::json text_or_null(std::optional<std::string> const& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

void put_number(nlohmann::json& object, std::string_view key, double value) {
    object[std::string(key)] = std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

void put_optional_number(nlohmann::json& object, std::string_view key, std::optional<double> value) {
    // Presence is tested first, so the dereference is reached only with a value; absent and NaN
    // both end as null.
    object[std::string(key)] = value && std::isfinite(*value) ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void put_severity(nlohmann::json& object, store::Severity severity) {
    object["severity"] = store::severity_text(severity);
}

nlohmann::json checks_to_value(std::vector<store::AutomatedCheck> const& checks) {
    auto out = nlohmann::json::array();
    for (auto const& check : checks) {
        nlohmann::json item{{"id", check.id},
                            {"title", check.title},
                            {"passed", check.passed},
                            {"detail", check.detail},
                            {"metrics", check.metrics ? *check.metrics : nlohmann::json(nullptr)}};
        // Added after the literal, which does not change the output: json keeps object keys
        // sorted.
        put_severity(item, check.severity);
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace orvo::lab::tools::view
