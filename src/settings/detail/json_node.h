// A parsed JSON document that keeps what the settings reader needs and a DOM drops: repeated keys in
// their order, the position of every value, and the exact number kind. Built from text or from a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/result.h"

namespace orvo::settings::detail {

struct Position {
    std::size_t line = 0;  // 0: unknown (a value that did not come from text)
    std::size_t column = 0;
};

struct Node {
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;  // Unsigned
    std::int64_t signed_value = 0;     // Signed (always negative)
    double float_value = 0;            // Float
    std::string string;
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;  // in text order, repeated keys kept
    std::vector<Position> key_ends;                     // where each member's key ends
    Position end;                                       // the last character of the value
};

// "null", "boolean", "integer", "floating point", "string", "sequence", "map".
std::string_view kind_name(Node const& node);

// Parses one document: optional JSON white space around exactly one value, valid UTF-8 only, at most
// `limits::max_depth` levels. Errors are JSON errors with their position.
Result<Node> parse_text(std::string_view text);
// Copies a parsed value (an object's keys are already unique there).
Node from_json(nlohmann::json const& value);

}  // namespace orvo::settings::detail
