// The headline metrics of one backtest run and their one JSON form: written compact in field order,
// whole reals with ".0"; read from an object (any key order, unknown keys skipped, no key twice) or a
// 21-element array, with integers accepted only when they are whole and within range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_doc.h"
#include "common/result.h"

namespace orvo::lab::store {

struct MetricSet {
    double net_return = 0;
    std::optional<double> cagr;
    std::optional<double> sharpe;
    std::optional<double> sortino;
    std::optional<double> calmar;
    double max_drawdown = 0;
    std::optional<double> profit_factor;
    std::optional<double> win_rate;
    std::optional<double> avg_win;
    std::optional<double> avg_loss;
    std::optional<double> expectancy_r;
    std::int64_t trades = 0;
    std::optional<double> avg_holding_bars;
    double exposure = 0;
    double turnover = 0;
    double costs = 0;
    double long_return = 0;
    double short_return = 0;
    std::int64_t long_trades = 0;
    std::int64_t short_trades = 0;
    std::int64_t days = 0;

    friend bool operator==(MetricSet const&, MetricSet const&) = default;
    // The same members in an in-memory object (keys in ascending order when written).
    nlohmann::json to_value() const;
};

inline constexpr std::size_t metric_set_fields = 21;
// The field's position in declaration order, or 21 for any other key.
std::size_t metric_set_field_index(std::string_view key);

// {"netReturn":…,…} with every key, in declaration order.
std::string serialize_metric_set(MetricSet const& metrics);
void append_metric_set(MetricSet const& metrics, std::string& out);
// One metric set from a parsed value; errors carry the place of the fault.
Result<MetricSet> read_metric_set(json_doc::Node const& node);
// One metric set from a whole text: only blanks may follow the value.
Result<MetricSet> parse_metric_set(std::string_view text);

}  // namespace orvo::lab::store
