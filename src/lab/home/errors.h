// The lab's own error codes and the two sentences of a lab that is not there.
#pragma once

#include "common/app_error.h"

namespace orvo::lab::codes {
inline constexpr char const* lab_unavailable = "lab_unavailable";
using ::orvo::codes::invalid_input;
using ::orvo::codes::not_found;
using ::orvo::codes::not_ready;
inline constexpr char const* starting_message = "The Trading lab is still starting. Try again in a moment.";
}  // namespace orvo::lab::codes
