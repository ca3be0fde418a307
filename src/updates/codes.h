// The error codes of the updater.
#pragma once

namespace orvo::updates::codes {

inline constexpr char const* update_failed = "update_failed";
inline constexpr char const* no_update = "no_update";

}  // namespace orvo::updates::codes
