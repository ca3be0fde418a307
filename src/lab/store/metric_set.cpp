/*
 * Converts a metric set to and from JSON, driven by one table of keys and types and a matching
 * array of member addresses. Reading parses the text, accepts either an object or a positional
 * array, and sends each value through read_field. Writing walks the same table, so the key order
 * in the text is fixed. An index into fields is also an index into slots_of, and everything here
 * depends on those two lists agreeing.
 */
#include "lab/store/metric_set.h"

#include <array>
#include <cmath>

#include <fmt/core.h>

#include "common/json_writer.h"

namespace orvo::lab::store {

namespace {
using Kind = json_doc::Node::Kind;

// Each value names the C++ type behind a slot: double, std::optional<double> or std::int64_t. The
// casts in read_field and append_metric_set rely on it.
enum class FieldType { Real, OptionalReal, Integer };
struct Field {
    std::string_view key;
    FieldType type;
};
// The order sets both the written key order and the meaning of each position in the array form, so
// moving a row changes how stored arrays are read.
constexpr std::array<Field, metric_set_fields> fields = {{
    {"netReturn", FieldType::Real},        {"cagr", FieldType::OptionalReal},
    {"sharpe", FieldType::OptionalReal},   {"sortino", FieldType::OptionalReal},
    {"calmar", FieldType::OptionalReal},   {"maxDrawdown", FieldType::Real},
    {"profitFactor", FieldType::OptionalReal}, {"winRate", FieldType::OptionalReal},
    {"avgWin", FieldType::OptionalReal},   {"avgLoss", FieldType::OptionalReal},
    {"expectancyR", FieldType::OptionalReal}, {"trades", FieldType::Integer},
    {"avgHoldingBars", FieldType::OptionalReal}, {"exposure", FieldType::Real},
    {"turnover", FieldType::Real},         {"costs", FieldType::Real},
    {"longReturn", FieldType::Real},       {"shortReturn", FieldType::Real},
    {"longTrades", FieldType::Integer},    {"shortTrades", FieldType::Integer},
    {"days", FieldType::Integer},
}};

// The record's members in field order.
template <class M>
auto slots_of(M& m) {
    // Must follow the order of fields entry by entry. The void pointers hide the member types, so
    // a swapped pair still compiles and is then read or written through the wrong type.
    std::array<void*, metric_set_fields> p = {
        &m.net_return, &m.cagr,         &m.sharpe,  &m.sortino,          &m.calmar,     &m.max_drawdown,
        &m.profit_factor, &m.win_rate,  &m.avg_win, &m.avg_loss,         &m.expectancy_r, &m.trades,
        &m.avg_holding_bars, &m.exposure, &m.turnover, &m.costs,         &m.long_return, &m.short_return,
        &m.long_trades, &m.short_trades, &m.days};
    return p;
}

std::string compact(json_doc::Node const& node) { return json_doc::to_json(node).dump(); }

Result<double> read_real(json_doc::Node const& node) {
    if (!node.is_number())
        return json_doc::error_at(node, fmt::format("invalid type: {}, expected f64", json_doc::type_name(node)));
    return node.float_value;
}

Result<std::int64_t> read_integer(json_doc::Node const& node) {
    if (node.kind == Kind::Signed) return node.signed_value;
    // A value above INT64_MAX does not fit and falls through to the error below.
    if (node.kind == Kind::Unsigned && node.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(node.unsigned_value);
    if (node.kind == Kind::Float) {
        double v = node.float_value;
        // A float is accepted when it is a whole number: 12.0 gives 12, while 12.5 is refused. The
        // bound 9e15 lies just under 2^53, about 9.007e15, where a double still holds every
        // integer exactly.
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
    }
    // The message shows the number text kept in the node where there is one, and the compact JSON
    // form otherwise.
    std::string shown = node.kind == Kind::Unsigned || node.kind == Kind::Float ? node.number : compact(node);
    if (shown.empty()) shown = compact(node);
    return json_doc::error_at(node, "expected an integer, got " + shown);
}

Result<void> read_field(MetricSet& m, std::size_t i, json_doc::Node const& node) {
    void* slot = slots_of(m)[i];
    switch (fields[i].type) {
    case FieldType::Real: *static_cast<double*>(slot) = TRY(read_real(node)); break;
    // Only this type takes null; for the other two, null reaches the reader and is refused.
    case FieldType::OptionalReal:
        if (node.is_null())
            *static_cast<std::optional<double>*>(slot) = std::nullopt;
        else
            *static_cast<std::optional<double>*>(slot) = TRY(read_real(node));
        break;
    case FieldType::Integer: *static_cast<std::int64_t*>(slot) = TRY(read_integer(node)); break;
    }
    return {};
}
}  // namespace

std::size_t metric_set_field_index(std::string_view key) {
    for (std::size_t i = 0; i < metric_set_fields; ++i)
        if (fields[i].key == key) return i;
    // The table's size, one past the last index, means the key is unknown; callers must compare
    // before indexing.
    return metric_set_fields;
}

std::string serialize_metric_set(MetricSet const& m) {
    std::string out;
    append_metric_set(m, out);
    return out;
}

void append_metric_set(MetricSet const& m, std::string& out) {
    // The const_cast is needed because slots_of hands out void pointers; the slots are only read
    // here, so m is not changed.
    auto p = slots_of(const_cast<MetricSet&>(m));
    out += '{';
    for (std::size_t i = 0; i < metric_set_fields; ++i) {
        if (i) out += ',';
        out += '"';
        out += fields[i].key;
        out += "\":";
        switch (fields[i].type) {
        case FieldType::Real: {
            double v = *static_cast<double const*>(p[i]);
            // Read data never holds a non-finite required real; null keeps the text valid JSON.
            if (std::isfinite(v)) json_out::append_real(out, v);
            else out += "null";
            break;
        }
        case FieldType::OptionalReal: {
            auto const& v = *static_cast<std::optional<double> const*>(p[i]);
            // An absent value and one that is not finite are both written as null, so they read
            // back alike, as absent.
            if (v && std::isfinite(*v)) json_out::append_real(out, *v);
            else out += "null";
            break;
        }
        case FieldType::Integer: out += std::to_string(*static_cast<std::int64_t const*>(p[i])); break;
        }
    }
    out += '}';
}

nlohmann::json MetricSet::to_value() const {
    // Going through the text gives the value the same rounding and null rules as the stored form.
    // nlohmann::json sorts its keys, so the table order is not kept.
    return nlohmann::json::parse(serialize_metric_set(*this));
}

Result<MetricSet> read_metric_set(json_doc::Node const& node) {
    MetricSet m;
    if (node.kind == Kind::Array) {
        // Values in an array carry no keys, so the length must match exactly; an absent optional
        // metric still needs a null in its place.
        if (node.items.size() != metric_set_fields)
            return json_doc::error_at(node.end, fmt::format("invalid length {}, expected struct MetricSet with 21 elements",
                                                            node.items.size()));
        for (std::size_t i = 0; i < metric_set_fields; ++i) TRY(read_field(m, i, node.items[i]));
        return m;
    }
    if (node.kind != Kind::Object)
        return json_doc::error_at(node,
                                  fmt::format("invalid type: {}, expected struct MetricSet", json_doc::type_name(node)));
    std::array<bool, metric_set_fields> seen{};
    for (std::size_t k = 0; k < node.members.size(); ++k) {
        auto const& [key, value] = node.members[k];
        auto i = metric_set_field_index(key);
        // Unknown keys are skipped before the duplicate test, so neither their values nor their
        // repeats matter.
        if (i == metric_set_fields) continue;
        // key_starts runs parallel to members, so the error points at the second occurrence of the
        // key.
        if (seen[i]) return json_doc::error_at(node.key_starts[k], fmt::format("duplicate field `{}`", key));
        seen[i] = true;
        TRY(read_field(m, i, value));
    }
    // Checked only after all members are read, as keys may come in any order. An optional metric
    // may be left out; the first required one missing in table order is the one reported.
    for (std::size_t i = 0; i < metric_set_fields; ++i)
        if (!seen[i] && fields[i].type != FieldType::OptionalReal)
            return json_doc::error_at(node.end, fmt::format("missing field `{}`", fields[i].key));
    return m;
}

Result<MetricSet> parse_metric_set(std::string_view text) {
    auto doc = TRY(json_doc::parse(text));
    return read_metric_set(doc);
}

}  // namespace orvo::lab::store
