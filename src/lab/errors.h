// The lab's own error codes and the two sentences of a lab that is not there.
#pragma once

namespace orvo::lab::codes {
inline constexpr char const* lab_unavailable = "lab_unavailable";
inline constexpr char const* not_ready = "not_ready";
inline constexpr char const* invalid_input = "invalid_input";
inline constexpr char const* not_found = "not_found";
inline constexpr char const* starting_message = "The Trading lab is still starting. Try again in a moment.";
}  // namespace orvo::lab::codes
