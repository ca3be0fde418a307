// Limits of the settings readers, which take `settings.json` and the UI's `settings` argument.
#pragma once

#include <cstddef>

namespace orvo::settings::limits {

// Deeper nesting than any settings document has; a deeper text is refused rather than read recursively.
inline constexpr std::size_t max_depth = 128;

}  // namespace orvo::settings::limits
