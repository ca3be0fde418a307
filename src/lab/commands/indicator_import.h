// The owner's import of the ZUV v3 Pine Script source: the path and file checks, the copy into the lab's
// indicators folder and the stored import record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "lab/home/lookups.h"

namespace orvo {
class App;
}

namespace orvo::lab::commands {

// 2 MB counted in binary megabytes, inclusive.
inline constexpr std::uint64_t indicator_limit_mb = 2;
inline constexpr std::uint64_t indicator_max_bytes = indicator_limit_mb * 1024 * 1024;

// The extension of a path's last component: the text after its last "."; none for an empty or ".." component,
// one without a ".", one whose only "." comes first, or an extension that is not UTF-8.
std::optional<std::string_view> path_extension(std::string_view path);

// Copies the file at `path` (a full path, blanks around it trimmed) to the indicators folder, stores its import
// record, records the event and answers the state read afresh.
Result<lookups::IndicatorState> import_indicator(App& app, std::string_view path);

}  // namespace orvo::lab::commands
