// The log target the desktop shell writes under.
#pragma once

namespace orvo::lib::shell {

inline constexpr char const* log_target = "mivor_lib::shell";

}  // namespace orvo::lib::shell
