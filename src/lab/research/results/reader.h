// The reader of results.json: one pass over the bytes, record by record, with no tree but the free-form
// objects (`costModel`, `params`). Every error is one message followed by " at line L column C".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_scan.h"
#include "common/result.h"
#include "lab/research/results/results.h"

namespace orvo::lab::results {

// The text being read and how deep the reading stands in it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text, bool positions = true) : scan_(text, positions) {}
    json_scan::Scanner& scan() { return scan_; }
    // In front of an opening bracket or brace: one level deeper, refused past the nesting limit.
    Result<void> enter();
    void leave() { --depth_; }
    // The levels open around the reader's position.
    std::size_t depth() const { return depth_; }

private:
    json_scan::Scanner scan_;
    std::size_t depth_ = 0;
};

// The whole file: exactly one document, only white space after it.
Result<BacktestResults> read_backtest_results(std::string_view bytes);

// The readers of the document's keys, each at the reader's position in front of the value.
Result<BacktestMode> read_backtest_mode(JsonReader& reader);
Result<ResultsPeriod> read_results_period(JsonReader& reader);
Result<ResultsStats> read_results_stats(JsonReader& reader);
Result<std::vector<BenchmarkRow>> read_benchmark(JsonReader& reader);
Result<JsonMap> read_json_object(JsonReader& reader);
Result<std::int64_t> read_integer(JsonReader& reader);

Result<std::vector<EquityPoint>> read_equity(JsonReader& reader);
Result<std::vector<MonthlyReturn>> read_monthly(JsonReader& reader);
Result<std::vector<YearlyReturn>> read_yearly(JsonReader& reader);
Result<Distribution> read_distribution(JsonReader& reader);
Result<std::vector<Bin>> read_bins(JsonReader& reader);
Result<std::vector<SymbolBreakdown>> read_by_symbol(JsonReader& reader);
Result<std::vector<RegimeBreakdown>> read_by_regime(JsonReader& reader);
Result<std::vector<ScorePoint>> read_score_points(JsonReader& reader);
Result<std::vector<ScoreBucket>> read_score_buckets(JsonReader& reader);
Result<std::optional<std::vector<WalkForwardFold>>> read_walk_forward(JsonReader& reader);
Result<std::optional<Sensitivity>> read_sensitivity(JsonReader& reader);
Result<std::optional<SensitivityPoint>> read_sensitivity_point(JsonReader& reader);

Result<std::vector<TradeRow>> read_trades(JsonReader& reader);
Result<TradeRow> read_trade_row(JsonReader& reader);
Result<TradeDirection> read_trade_direction(JsonReader& reader);

Result<SegmentMetrics> read_segment_metrics(JsonReader& reader);
Result<std::optional<std::vector<AblationRow>>> read_ablation(JsonReader& reader);
Result<std::optional<MonteCarlo>> read_monte_carlo(JsonReader& reader);
Result<std::optional<ControlComparison>> read_control_comparison(JsonReader& reader);
Result<Percentiles> read_percentiles(JsonReader& reader);

// The JSON text of the record, written in one pass into `out`: keys in declaration order, an optional field
// that is none and a number that is not finite as null, vocabularies as their names, free-form objects and
// `dataVersions` in ascending key order, segment maps in `Segment` order, reals in their shortest form.
void write_backtest_results(BacktestResults const& results, std::string& out);
std::string backtest_results_text(BacktestResults const& results);

// The research worker's trade chart, read by the same rules as results.json from the JSON text of a reply
// already parsed: its errors name the first mismatch and no place.
Result<TradeChart> read_trade_chart(std::string_view text);
void write_trade_chart(TradeChart const& chart, std::string& out);

}  // namespace orvo::lab::results
