// The one way outside JSON text becomes a value: the library's parser, with nesting bounded. A value
// nested deeper than `max_depth` is refused like broken JSON before any of its deeper levels is built, so
// nothing later (a copy, a dump, a destructor) recurses through a hostile depth.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::json_parse {

// No request, frame, stream line or stored record of ours nests more than a dozen levels; 128 leaves room
// for any honest peer, and walking 128 levels fits in the smallest thread stack we run on.
inline constexpr std::size_t max_depth = 128;

// The words of the refusal of a too deeply nested value, as the stored-file reader words it.
inline constexpr std::string_view too_deep_text = "recursion limit exceeded";

// What `J::parse(text)` does: throws `J::parse_error` for broken JSON, and for nesting deeper than
// `max_depth` (then the error's byte is 0: the reader does not say where it stopped).
template <class J = nlohmann::json>
J parse(std::string_view text);

// What `J::parse(text, nullptr, false)` does: a discarded value for broken or too deeply nested JSON.
template <class J = nlohmann::json>
J parse_or_discard(std::string_view text);

}  // namespace orvo::json_parse
