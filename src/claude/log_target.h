// The log target the Claude Code connection writes under.
#pragma once

#include <string_view>

namespace orvo::claude {

inline constexpr std::string_view log_target = "mivor_lib::claude";

}  // namespace orvo::claude
