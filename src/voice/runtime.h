// The one-shot clean-up of what earlier runs left: recordings, download leftovers, engine copies and an
// interrupted runtime installation.
#pragma once

#include <filesystem>

#include "storage/paths.h"

namespace orvo::voice::runtime {

// Files older than `started` only, for the recordings; every failure is ignored.
void cleanup_leftovers(storage::AppPaths const& paths, std::filesystem::file_time_type started);

}  // namespace orvo::voice::runtime
