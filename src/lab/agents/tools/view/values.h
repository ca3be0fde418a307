// The writers that spell a number that may not be finite and a finding's severity the same way in every lab
// answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/audits.h"
#include "lab/store/debate.h"

namespace orvo::lab::tools::view {

// The number, or null when it is not finite.
void put_number(nlohmann::json& object, std::string_view key, double value);
// Null when missing or not finite.
void put_optional_number(nlohmann::json& object, std::string_view key, std::optional<double> value);
// The text, or null when absent.
nlohmann::json text_or_null(std::optional<std::string> const& text);
// A record's ordered JSON form as the agents' answers write it, its keys in ascending byte order.
nlohmann::json sorted(nlohmann::ordered_json const& value);
// The member "severity".
void put_severity(nlohmann::json& object, store::Severity severity);
// Automated checks in their stored form: {id, title, severity, passed, detail, metrics} each, metrics null when absent.
nlohmann::json checks_to_value(std::vector<store::AutomatedCheck> const& checks);

}  // namespace orvo::lab::tools::view
