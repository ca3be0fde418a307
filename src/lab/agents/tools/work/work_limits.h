// What the long-running work tools share: the log target they write under and the longest record title they take.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvo::lab::tools::work {

inline constexpr std::string_view log_target = "mivor_lib::lab::tools::work";
inline constexpr std::size_t title_limit = 200;

}  // namespace orvo::lab::tools::work
