// The log target the cloud account writes under.
#pragma once

namespace orvo::cloud {

inline constexpr char const* log_target = "mivor_lib::cloud";

}  // namespace orvo::cloud
