/*
 * Builds the refusals that strict reading gives and the basic codecs that record tables are made
 * of. Wrong types, bad integers and wrong lengths go through `refuse`, so they share one placing,
 * while missing and repeated members take theirs from settings of their own. A codec pairs a
 * reader over parsed nodes with a writer to ordered JSON, and the reader gets its wording anew on
 * each call.
 */
#include "common/json_record.h"

#include <fmt/core.h>

namespace orvo::json_record {
namespace {

json_doc::Position place(Node const& node, Place at) { return at == Place::Start ? node.start : node.end; }

// The value found, as a refusal names it: its JSON type, and with `quote_scalars` a number or boolean.
std::string found(Node const& node, Wording const& wording) {
    if (wording.quote_scalars) {
        if (node.kind == Node::Kind::Bool) return fmt::format("boolean `{}`", node.boolean);
        if (node.is_number()) return fmt::format("{} `{}`", json_doc::type_name(node), node.number);
    }
    // Other kinds are named by type alone, so a string's contents stay out of the message even
    // with `quote_scalars`.
    return std::string(json_doc::type_name(node));
}

}  // namespace

std::string invalid_type_text(std::string_view type, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", type, expected);
}

AppError refuse(Node const& node, std::string text, Wording const& wording) {
    return json_doc::error_at(place(node, wording.type_at), std::move(text));
}

AppError invalid_type(Node const& node, std::string_view expected, Wording const& wording) {
    return refuse(node, invalid_type_text(found(node, wording), expected), wording);
}

AppError invalid_integer(Node const& node, std::string_view expected, Wording const& wording) {
    auto integer = wording.quote_scalars ? fmt::format("integer `{}`", node.number) : std::string("integer");
    return refuse(node, fmt::format("invalid value: {}, expected {}", integer, expected), wording);
}

Result<Node> parse_unique(std::string_view text) {
    auto doc = TRY(json_doc::parse(text));
    // Runs once the whole text has parsed, so a syntax error is reported ahead of a repeated key
    // that stands before it.
    if (auto repeat = json_doc::first_repeated_key(doc))
        return detail::repeated(*repeat->object, repeat->member, Wording{});
    return doc;
}

Codec<bool> boolean() {
    return {[](Node const& n, Wording const& w) -> Result<bool> {
                if (n.kind != Node::Kind::Bool) return invalid_type(n, "a boolean", w);
                return n.boolean;
            },
            [](bool const& v) { return ojson(v); }};
}

Codec<std::string> text() {
    return {[](Node const& n, Wording const& w) -> Result<std::string> {
                if (n.kind != Node::Kind::String) return invalid_type(n, "a string", w);
                return n.string;
            },
            [](std::string const& v) { return ojson(v); }};
}

Codec<double> number() {
    return {[](Node const& n, Wording const& w) -> Result<double> {
                if (!n.is_number()) return invalid_type(n, "f64", w);
                // Integers pass too and are taken as doubles, so one beyond 2^53 may lose its
                // lowest digits.
                return n.float_value;
            },
            [](double const& v) { return ojson(v); }};
}

Codec<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view expected) {
    // `expected` is captured as a view, so its text must live as long as the codec.
    return {[max, expected](Node const& n, Wording const& w) -> Result<std::uint64_t> {
                // A negative integer has the right type but the wrong range, so it is refused as a
                // value. With `max` 255, 256 gets the same refusal two lines down, while a string
                // is an invalid type.
                if (n.kind == Node::Kind::Signed) return invalid_integer(n, expected, w);
                if (n.kind != Node::Kind::Unsigned) return invalid_type(n, expected, w);
                if (n.unsigned_value > max) return invalid_integer(n, expected, w);
                return n.unsigned_value;
            },
            [](std::uint64_t const& v) { return ojson(v); }};
}

Codec<nlohmann::json> any() {
    // The value passes through `nlohmann::json`, which sorts object keys, so members are written
    // back in key order.
    return {[](Node const& n, Wording const&) -> Result<nlohmann::json> { return json_doc::to_json(n); },
            [](nlohmann::json const& v) { return ojson(v); }};
}

namespace detail {

AppError missing(Node const& object, std::string_view key, Wording const& wording) {
    return json_doc::error_at(place(object, wording.missing_at), fmt::format("missing field `{}`", key));
}

// `member` indexes `members`, `key_starts` and `key_ends` alike, so the three must run in step.
AppError repeated(Node const& object, std::size_t member, Wording const& wording) {
    auto const& at = wording.repeat_at == Place::Start ? object.key_starts : object.key_ends;
    return json_doc::error_at(at[member], fmt::format("duplicate field `{}`", object.members[member].first));
}

// `fields` is the full table size even when the array is too short: an empty array for three
// fields, one of them required, reads "invalid length 0, expected … with 3 elements".
AppError wrong_length(Node const& array, std::string_view expected, std::size_t fields, Wording const& wording) {
    return refuse(array, fmt::format("invalid length {}, expected {} with {} elements", array.items.size(), expected,
                                     fields),
                  wording);
}

}  // namespace detail
}  // namespace orvo::json_record
