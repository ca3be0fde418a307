/*
 * Pins the stored JSON text of a metric set and the rules for reading it back. One golden text and
 * the matching sample value serve as the reference, and most cases are that text with a single
 * member changed. Writing has one fixed form, while reading also accepts other key orders, unknown
 * keys and an array by position, all of which must serialize back to the golden text.
 */
#include "lab/store/metric_set.h"

#include <gtest/gtest.h>

namespace orvo::lab::test {
namespace {

using store::MetricSet;

// Fixes key order and number form together: unset reals are null, whole reals keep a fraction
// (2.0), and integer fields have none (12). Stored text depends on this exact form.
constexpr char const* golden =
    "{\"netReturn\":0.25,\"cagr\":null,\"sharpe\":1.5,\"sortino\":2.0,\"calmar\":null,\"maxDrawdown\":-0.125,"
    "\"profitFactor\":1.75,\"winRate\":0.5,\"avgWin\":0.01,\"avgLoss\":-0.005,\"expectancyR\":0.3,\"trades\":12,"
    "\"avgHoldingBars\":4.5,\"exposure\":0.6,\"turnover\":3.0,\"costs\":1e-7,\"longReturn\":0.3,"
    "\"shortReturn\":-0.05,\"longTrades\":8,\"shortTrades\":4,\"days\":-3}";

// cagr and calmar are left unset on purpose, to become the two nulls in the golden text.
MetricSet sample() {
    return {.net_return = 0.25, .sharpe = 1.5, .sortino = 2, .max_drawdown = -0.125, .profit_factor = 1.75,
            .win_rate = 0.5, .avg_win = 0.01, .avg_loss = -0.005, .expectancy_r = 0.3, .trades = 12,
            .avg_holding_bars = 4.5, .exposure = 0.6, .turnover = 3, .costs = 1e-7, .long_return = 0.3,
            .short_return = -0.05, .long_trades = 8, .short_trades = 4, .days = -3};
}

// The golden object with one member's value replaced.
std::string with(std::string const& key, std::string const& value) {
    std::string text = golden;
    // The 3 covers the two quotes and the colon: for days, 4 + 3 skips the seven characters of
    // "days": and lands on the value.
    auto at = text.find("\"" + key + "\":") + key.size() + 3;
    // The old value ends at the next comma or brace, which holds because the golden members are
    // plain scalars. The new value is pasted in unchecked, so it may be invalid or carry further
    // members.
    auto end = text.find_first_of(",}", at);
    return text.substr(0, at) + value + text.substr(end);
}

TEST(MetricSets, GoldenTextRoundTrips) {
    EXPECT_EQ(store::serialize_metric_set(sample()), golden);
    auto read = store::parse_metric_set(golden);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, sample());
    EXPECT_EQ(store::serialize_metric_set(*read), golden);
}

TEST(MetricSets, ReadsAnyOrderSkipsUnknownKeysAndTheArrayForm) {
    std::string reversed = "{\"sqn\":9";
    // ordered_json keeps the members in text order. The plain json type would sort them by key,
    // and the positional array below would then be wrong.
    auto parsed = nlohmann::ordered_json::parse(golden);
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
    for (auto const& [k, v] : parsed.items()) members.emplace_back(k, v);
    // cagr is left out: a missing member that may be null reads as null, so the result still
    // equals the golden text.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first != "cagr") reversed += ",\"" + it->first + "\":" + it->second.dump();
    reversed += "}";
    auto read = store::parse_metric_set(reversed);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(store::serialize_metric_set(*read), golden);

    std::string array = "[";
    for (std::size_t i = 0; i < members.size(); ++i) array += (i ? "," : "") + members[i].second.dump();
    EXPECT_EQ(store::serialize_metric_set(*store::parse_metric_set(array + "]")), golden);
    // At this point array has no closing bracket. Cutting through its first comma drops netReturn
    // and leaves 20 of the 21 values, which is refused, not padded.
    auto short_array = store::parse_metric_set("[" + array.substr(array.find(',') + 1) + "]");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().text().find("expected struct MetricSet with 21 elements"), std::string::npos);
}

TEST(MetricSets, WholeNumbersAndIntegerFields) {
    // A real field accepts an integer literal but is always written back with a fraction, so 2
    // returns as 2.0.
    auto real_as_integer = store::parse_metric_set(with("turnover", "2"));
    ASSERT_TRUE(real_as_integer);
    EXPECT_EQ(store::serialize_metric_set(*real_as_integer), with("turnover", "2.0"));

    // An empty trades means the value must be refused. Whole numbers written as reals are accepted
    // just below 9000000000000000 and refused from there on. The last case is 2^64 - 1, too large
    // for a signed 64-bit field.
    struct Case {
        std::string value;
        std::optional<std::int64_t> trades;
        std::string error;
    } const cases[] = {
        {"12.0", 12, ""},
        {"-3.0", -3, ""},
        {"8999999999999999.0", 8999999999999999, ""},
        {"9000000000000000.0", std::nullopt, "expected an integer, got 9000000000000000.0"},
        {"12.5", std::nullopt, "expected an integer, got 12.5"},
        {"\"12\"", std::nullopt, "expected an integer, got \"12\""},
        {"null", std::nullopt, "expected an integer, got null"},
        {"true", std::nullopt, "expected an integer, got true"},
        {"[1]", std::nullopt, "expected an integer, got [1]"},
        {"18446744073709551615", std::nullopt, "expected an integer, got 18446744073709551615"},
    };
    for (auto const& c : cases) {
        auto read = store::parse_metric_set(with("trades", c.value));
        if (c.trades) {
            ASSERT_TRUE(read) << c.value << ": " << read.error().text();
            EXPECT_EQ(read->trades, *c.trades);
        } else {
            ASSERT_FALSE(read) << c.value;
            // Only the start is compared, because the position in the text follows it.
            EXPECT_TRUE(read.error().text().starts_with(c.error)) << read.error().text();
            EXPECT_NE(read.error().text().find(" at line 1 column "), std::string::npos);
        }
    }
}

TEST(MetricSets, Refusals) {
    std::string without_days = golden;
    // Cuts from the comma before days, then puts back the closing brace.
    without_days = without_days.substr(0, without_days.find(",\"days\"")) + "}";
    struct Case {
        std::string text;
        std::string error;
    } const cases[] = {
        {with("netReturn", "0.1,\"netReturn\":0.2"), "duplicate field `netReturn`"},
        {without_days, "missing field `days`"},
        {with("netReturn", "null"), "invalid type: null, expected f64"},
        {with("maxDrawdown", "\"x\""), "invalid type: string, expected f64"},
        {"\"metrics\"", "invalid type: string, expected struct MetricSet"},
        {std::string(golden) + " x", "trailing characters"},
    };
    for (auto const& c : cases) {
        auto read = store::parse_metric_set(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_TRUE(read.error().text().starts_with(c.error)) << read.error().text();
    }
    // Whitespace after the object is not counted as trailing characters.
    EXPECT_TRUE(store::parse_metric_set(std::string(golden) + " \r\n\t"));
}

TEST(MetricSets, InMemoryValueSortsItsKeys) {
    // The in-memory value is sorted by key, unlike the serialized text, which starts with
    // netReturn.
    auto text = sample().to_value().dump();
    EXPECT_TRUE(text.starts_with("{\"avgHoldingBars\":4.5,")) << text;
    EXPECT_TRUE(text.ends_with(",\"winRate\":0.5}")) << text;
    EXPECT_EQ(store::metric_set_field_index("netReturn"), 0u);
    EXPECT_EQ(store::metric_set_field_index("days"), 20u);
    // 21, one past the last index, means not found; names are case-sensitive.
    EXPECT_EQ(store::metric_set_field_index("Days"), 21u);
}

}  // namespace
}  // namespace orvo::lab::test
