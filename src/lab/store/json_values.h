// The lab's JSON writers' null forms: an absent text or a number that is not finite is written as null.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::lab {

inline nlohmann::ordered_json text_or_null(std::optional<std::string> const& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

inline nlohmann::ordered_json finite_or_null(double value) {
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace orvo::lab
