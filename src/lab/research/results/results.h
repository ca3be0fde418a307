// BacktestResults: the document a backtest run leaves in its artifacts folder as results.json, and
// every record it holds. The research worker writes it; Orvo only reads it and passes it on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/backtests.h"
#include "lab/store/metric_set.h"

namespace orvo::lab::results {

using store::MetricSet;

// A closed vocabulary: its names in declaration order, which is also the enumeration's order.
template <class E>
struct Vocabulary;

// The mode of a backtest, the same vocabulary as the store's.
using store::BacktestMode;
// An enumerator's position is its index into the matching `Vocabulary` names below, so adding,
// removing or moving one means the same change in that list.
enum class TradeDirection { Long, Short };
enum class ExitReason { Stop, GapStop, Target, Time, Invalidation, EndOfData, GapThroughEntry };
enum class Segment { Full, InSample, Validation, OutOfSample, Holdout, WalkForward, Forward };
enum class MarkerKind { Signal, Entry, Exit, Stop, Target, Touch };
enum class ZoneDirection { Demand, Supply };

// The names are a view of the store's own list, so the store and this document can't drift apart
// in spelling or order.
template <>
struct Vocabulary<BacktestMode> {
    static constexpr std::span<std::string_view const> names{store::backtest_mode_names};
};
template <>
struct Vocabulary<TradeDirection> {
    static constexpr std::array<std::string_view, 2> names = {"long", "short"};
};
template <>
struct Vocabulary<ExitReason> {
    // `ExitReason::GapStop` is 1 and so reads "gap_stop". The size is written out: one name too
    // many fails to compile, but one too few leaves an empty name at the end.
    static constexpr std::array<std::string_view, 7> names = {"stop",         "gap_stop",    "target",           "time",
                                                              "invalidation", "end_of_data", "gap_through_entry"};
};
template <>
struct Vocabulary<Segment> {
    // The order here must follow `Segment`, whose order also decides how a `SegmentMetrics` map
    // iterates.
    static constexpr std::array<std::string_view, 7> names = {"full",    "in_sample",    "validation", "out_of_sample",
                                                              "holdout", "walk_forward", "forward"};
};

template <>
struct Vocabulary<MarkerKind> {
    static constexpr std::array<std::string_view, 6> names = {"signal", "entry", "exit", "stop", "target", "touch"};
};
template <>
struct Vocabulary<ZoneDirection> {
    static constexpr std::array<std::string_view, 2> names = {"demand", "supply"};
};

// Turns the enumerator into an index: `Segment::OutOfSample` is 3 and gives "out_of_sample". The
// index is not range-checked, so the value must be a declared enumerator, not a number cast from
// input. The view points at static names and stays valid for the whole run.
template <class E>
std::string_view name_of(E value) {
    return Vocabulary<E>::names[static_cast<std::size_t>(value)];
}

// A free-form JSON object: keys in ascending byte order, a key given twice holding its last value.
using JsonMap = nlohmann::json;

// Dates are kept as text and compared as text, so two spellings of one day are unequal. An absent
// bound is none, which differs from an empty string.
struct ResultsPeriod {
    std::string start;
    std::string end;
    std::optional<std::string> in_sample_end;
    std::optional<std::string> validation_end;
    std::optional<std::string> holdout_start;
    friend bool operator==(ResultsPeriod const&, ResultsPeriod const&) = default;
};

struct ResultsStats {
    std::optional<double> t_stat_r;
    // One optional around the pair: both ends are there or neither is, so no half-open interval
    // can be held.
    std::optional<std::pair<double, double>> expectancy_ci95;
    std::optional<double> deflated_sharpe;
    std::int64_t n_trials = 0;
    std::optional<double> pbo;
    friend bool operator==(ResultsStats const&, ResultsStats const&) = default;
};

// `net_return` and `max_drawdown` have no way to be absent, while `cagr` and `sharpe` can be none;
// a 0 in those two is a real value.
struct BenchmarkRow {
    std::string name;
    double net_return = 0;
    std::optional<double> cagr;
    std::optional<double> sharpe;
    double max_drawdown = 0;
    // The defaulted comparison is exact for doubles, with no tolerance. A row holding NaN is
    // unequal even to its own copy, which matters when a round trip is tested through `==`.
    friend bool operator==(BenchmarkRow const&, BenchmarkRow const&) = default;
};

struct EquityPoint {
    std::string date;
    double equity = 0;
    double gross_equity = 0;
    std::optional<double> benchmark;
    double drawdown = 0;
    double exposure = 0;
    // A default-built point already says `Full`, so the value alone doesn't tell whether the
    // segment was ever set.
    Segment segment = Segment::Full;
    friend bool operator==(EquityPoint const&, EquityPoint const&) = default;
};

// The type doesn't bound `month` or keep the pair of year and month unique; code that indexes by
// either has to check first.
struct MonthlyReturn {
    std::int64_t year = 0;
    std::int64_t month = 0;
    double ret = 0;
    friend bool operator==(MonthlyReturn const&, MonthlyReturn const&) = default;
};

struct YearlyReturn {
    std::int64_t year = 0;
    double ret = 0;
    std::optional<double> benchmark;
    std::int64_t trades = 0;
    friend bool operator==(YearlyReturn const&, YearlyReturn const&) = default;
};

struct Bin {
    double x0 = 0;
    double x1 = 0;
    std::int64_t count = 0;
    friend bool operator==(Bin const&, Bin const&) = default;
};

// The two lists are independent: they may differ in length and in bin edges, and either may be
// empty.
struct Distribution {
    std::vector<Bin> r;
    std::vector<Bin> pnl;
    friend bool operator==(Distribution const&, Distribution const&) = default;
};

// The counts and sums are plain numbers, while the ratios are optional, so a group without a
// meaningful ratio holds none instead of a misleading 0.
struct SymbolBreakdown {
    std::string symbol;
    std::int64_t trades = 0;
    double net_pnl = 0;
    std::optional<double> expectancy_r;
    std::optional<double> win_rate;
    std::optional<double> profit_factor;
    friend bool operator==(SymbolBreakdown const&, SymbolBreakdown const&) = default;
};

struct RegimeBreakdown {
    std::string regime;
    std::int64_t trades = 0;
    double net_pnl = 0;
    std::optional<double> expectancy_r;
    std::optional<double> win_rate;
    friend bool operator==(RegimeBreakdown const&, RegimeBreakdown const&) = default;
};

struct ScorePoint {
    double score = 0;
    double r = 0;
    std::string symbol;
    std::string trade_id;
    friend bool operator==(ScorePoint const&, ScorePoint const&) = default;
};

struct ScoreBucket {
    double lo = 0;
    double hi = 0;
    std::int64_t trades = 0;
    std::optional<double> expectancy_r;
    std::optional<double> win_rate;
    friend bool operator==(ScoreBucket const&, ScoreBucket const&) = default;
};

// The four dates are text, as in `ResultsPeriod`, and nothing here enforces that training ends
// before testing starts.
struct WalkForwardFold {
    std::int64_t fold = 0;
    std::string train_start;
    std::string train_end;
    std::string test_start;
    std::string test_end;
    // A default-built `nlohmann::json` is null, not `{}`. Starting from `object()` keeps an
    // untouched fold's parameters an object, both when written and when compared.
    JsonMap params = JsonMap::object();
    std::optional<double> is_sharpe;
    std::optional<double> oos_sharpe;
    double oos_return = 0;
    std::int64_t oos_trades = 0;
    friend bool operator==(WalkForwardFold const&, WalkForwardFold const&) = default;
};

struct SensitivityPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(SensitivityPoint const&, SensitivityPoint const&) = default;
};

// Nothing ties the shape of `grid` to the lengths of `x_values` and `y_values`, and its rows may
// differ in length, so check each row's own size before indexing it.
struct Sensitivity {
    std::string x_param;
    std::string y_param;
    std::vector<double> x_values;
    std::vector<double> y_values;
    std::string metric;
    // A cell without a result is none, which stays distinct from a measured 0.
    std::vector<std::vector<std::optional<double>>> grid;
    // Holds two doubles, not positions in the value lists, so finding the chosen cell means
    // comparing floating-point values.
    std::optional<SensitivityPoint> chosen;
    friend bool operator==(Sensitivity const&, Sensitivity const&) = default;
};

// Member order is also the order of the written keys, so a field added here has to be added to
// `serialize` at the same place. `shares` is a double and can hold fractions. Profit, costs and
// dividends are stored side by side; the type doesn't derive one from another.
struct TradeRow {
    std::string id;
    std::string symbol;
    TradeDirection direction = TradeDirection::Long;
    std::optional<std::string> zone_id;
    std::optional<double> score;
    std::string signal_date;
    std::string entry_date;
    double entry_price = 0;
    double stop = 0;
    std::optional<double> target;
    std::string exit_date;
    double exit_price = 0;
    ExitReason exit_reason = ExitReason::Stop;
    double shares = 0;
    double gross_pnl = 0;
    double costs = 0;
    double dividends = 0;
    double net_pnl = 0;
    double r = 0;
    std::int64_t holding_bars = 0;
    std::optional<double> mfe_r;
    std::optional<double> mae_r;
    bool ambiguous = false;
    Segment segment = Segment::Full;
    std::string reason;
    friend bool operator==(TradeRow const&, TradeRow const&) = default;
    // The one writer of a trade: its 25 keys in field order, appended to `out`.
    void serialize(std::string& out) const;
};

// A segment map: iterates in `Segment` declaration order whatever the file's order.
using SegmentMetrics = std::map<Segment, MetricSet>;

// The two deltas are stored as given, not computed from the other rows, and each can be none on
// its own.
struct AblationRow {
    std::string component;
    std::int64_t trades = 0;
    std::optional<double> expectancy_r;
    std::optional<double> sharpe;
    double net_return = 0;
    std::optional<double> delta_expectancy_r;
    std::optional<double> delta_sharpe;
    friend bool operator==(AblationRow const&, AblationRow const&) = default;
};

struct Percentiles {
    double p5 = 0;
    double p50 = 0;
    double p95 = 0;
    friend bool operator==(Percentiles const&, Percentiles const&) = default;
};

struct MonteCarlo {
    std::int64_t n = 0;
    Percentiles max_drawdown;
    Percentiles final_return;
    double prob_loss = 0;
    friend bool operator==(MonteCarlo const&, MonteCarlo const&) = default;
};

// `control_expectancy_r` is optional as a whole: its three percentiles are present together or not
// at all.
struct ControlComparison {
    std::int64_t n = 0;
    std::optional<double> real_expectancy_r;
    std::optional<Percentiles> control_expectancy_r;
    std::optional<double> percentile;
    std::optional<double> p_value;
    friend bool operator==(ControlComparison const&, ControlComparison const&) = default;
};

// Each part is held by value, so a copy duplicates the equity curve and all trades; pass it by
// reference where a copy isn't needed. Lists keep the order they were filled in, while the maps
// sort by key.
struct BacktestResults {
    std::string id;
    std::string strategy_version_id;
    BacktestMode mode = BacktestMode::Research;
    std::string created_at;
    ResultsPeriod period;
    std::map<std::string, std::string> data_versions;
    std::string code_version;
    JsonMap cost_model = JsonMap::object();
    std::optional<std::string> low_power_warning;
    // A segment without metrics has no entry. Look it up with `find`, because `operator[]` would
    // insert an empty `MetricSet` and change what is compared and written.
    SegmentMetrics segments;
    SegmentMetrics gross;
    std::vector<EquityPoint> equity;
    std::vector<MonthlyReturn> monthly;
    std::vector<YearlyReturn> yearly;
    std::vector<TradeRow> trades;
    Distribution distribution;
    std::vector<SymbolBreakdown> by_symbol;
    std::vector<RegimeBreakdown> by_regime;
    std::vector<ScorePoint> score_vs_r;
    std::vector<ScoreBucket> score_buckets;
    // None and an empty list are different states here and compare unequal; don't fold one into
    // the other. The same holds for `ablation`.
    std::optional<std::vector<WalkForwardFold>> walk_forward;
    std::optional<Sensitivity> sensitivity;
    std::optional<std::vector<AblationRow>> ablation;
    std::optional<MonteCarlo> monte_carlo;
    std::optional<ControlComparison> control;
    std::vector<BenchmarkRow> benchmark;
    ResultsStats stats;
    std::vector<std::string> warnings;
    friend bool operator==(BacktestResults const&, BacktestResults const&) = default;
};

// The chart of one trade, as the research worker computes it from the backtest's folder: the bars around the
// trade, its zone and its markers. Dates stay the worker's text.
struct ChartBar {
    std::string date;
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    friend bool operator==(ChartBar const&, ChartBar const&) = default;
};

struct ChartZone {
    double proximal = 0;
    double distal = 0;
    std::string origin_date;
    std::string known_date;
    ZoneDirection direction = ZoneDirection::Demand;
    std::optional<double> score;
    friend bool operator==(ChartZone const&, ChartZone const&) = default;
};

// Tied to the bars by its `date` text alone, and nothing here guarantees that a bar with that date
// exists.
struct ChartMarker {
    std::string date;
    double price = 0;
    MarkerKind kind = MarkerKind::Signal;
    std::string label;
    friend bool operator==(ChartMarker const&, ChartMarker const&) = default;
};

// The chart owns a full copy of its trade in the same record type as the results, so a field added
// to `TradeRow` reaches the chart too. A trade without a zone has `zone` none.
struct TradeChart {
    std::string symbol;
    std::vector<ChartBar> bars;
    std::optional<ChartZone> zone;
    TradeRow trade;
    std::vector<ChartMarker> markers;
    friend bool operator==(TradeChart const&, TradeChart const&) = default;
};

}  // namespace orvo::lab::results
