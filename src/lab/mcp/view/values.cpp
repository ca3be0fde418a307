/*
 * Writes numbers and severities into JSON objects under a given key, replacing what was there.
 */
#include "lab/mcp/view/values.h"

#include <cmath>

namespace orvo::lab::mcp::view {

// NaN and the infinities become null, as JSON has no number for them.
void put_number(nlohmann::json& object, std::string_view key, double value) {
    object[std::string(key)] = std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// The key is written even without a value, as null.
void put_optional_number(nlohmann::json& object, std::string_view key, std::optional<double> value) {
    object[std::string(key)] = value && std::isfinite(*value) ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void put_severity(nlohmann::json& object, store::Severity severity) {
    object["severity"] = store::severity_text(severity);
}

}  // namespace orvo::lab::mcp::view
