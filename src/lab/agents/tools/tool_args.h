// The declared arguments of the lab tools: a name with its limits, read by the tool's input schema, which writes
// the limits into the schema and its texts, and by the operation, which checks the call against the same limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::lab::tools::args {

// A text of at most `max` characters.
struct Text {
    std::string_view name;
    std::size_t max;
};

// A list of at most `max_items` texts of at most `max_chars` characters each.
struct List {
    std::string_view name;
    std::size_t max_items;
    std::size_t max_chars;
};

// A whole number from `min` to `max`; `fallback`, when there is one, stands for an absent one.
struct Whole {
    std::string_view name;
    std::int64_t min;
    std::int64_t max;
    std::optional<std::int64_t> fallback;
};

}  // namespace orvo::lab::tools::args
