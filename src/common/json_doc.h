// A strictly read JSON document that keeps what a DOM drops: repeated keys in text order, where every
// value and key starts and ends, and each number as written. Record readers report their own refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json_parse.h"
#include "common/json_scan.h"
#include "common/result.h"

namespace orvo::json_doc {

// Nesting deeper than this is refused; no stored record comes close, a hostile file or tool input could.
inline constexpr std::size_t max_depth = json_parse::max_depth;

using Position = json_scan::Position;

struct Member;

struct Node {
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;  // Unsigned
    std::int64_t signed_value = 0;     // Signed (always negative)
    double float_value = 0;            // every number, as near as a double gets
    std::string string;                // String
    std::string number;                // a number as written
    std::vector<Node> items;
    std::vector<Member> members;                        // in text order, repeated keys kept
    std::vector<Position> key_starts;                   // where each member's key starts (its quote)
    std::vector<Position> key_ends;                     // where each member's key ends (its quote)
    Position start;                                     // the first character of the value
    Position end;                                       // the last character of the value

    bool is_null() const { return kind == Kind::Null; }
    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }
    // The first member with this key, or null.
    Node const* find(std::string_view key) const;
};

// One key and its value, named as a pair's: a `std::pair` holding the type it is a member of is more than
// some standard libraries can instantiate.
struct Member {
    std::string first;
    Node second;
};

// One document: optional JSON white space around exactly one value, valid UTF-8 only (a byte-order
// mark is not a value), no lone surrogate escapes, finite numbers, at most `max_depth` levels. Errors
// are JSON errors with their position. A key given twice is kept; callers refuse it in their words.
Result<Node> parse(std::string_view text);
// The same with at most `max_values` values in all, the document itself, every member value and every
// list item counted; the next one fails with `too_many_values_text`. A reader of outside input sets what
// its records can need, so a large text of small values cannot build a tree many times its size.
inline constexpr std::string_view too_many_values_text = "too many values";
Result<Node> parse(std::string_view text, std::size_t max_values);
// For readers that stream a document: the one value in front of `scan` (no white space before it), with
// `depth` levels already open around it counting toward `max_depth` (a container at depth `max_depth` is
// refused). The scanner stops right after the value.
Result<Node> read_value(json_scan::Scanner& scan, std::size_t depth);
// The same without keeping anything: the value is checked as strictly and passed over, in memory that does
// not grow with its size.
Result<void> skip_value(json_scan::Scanner& scan, std::size_t depth);
// The same tree, without positions, from a value already parsed (its keys are unique).
Node from_json(nlohmann::json const& value);
// Repeated keys collapse to the last one given.
nlohmann::json to_json(Node const& node);

// The first key that repeats an earlier one of its object, in text order, or null.
struct Repeat {
    Node const* object;
    std::size_t member;  // index into object->members
};
std::optional<Repeat> first_repeated_key(Node const& node);

// "null", "boolean", "integer", "floating point", "string", "sequence" or "map".
std::string_view type_name(Node const& node);
// A JSON error placed at a position: "… at line L column C", or the text alone without one.
AppError error_at(Position at, std::string text);
// The same, placed where the node starts.
AppError error_at(Node const& node, std::string text);

}  // namespace orvo::json_doc
