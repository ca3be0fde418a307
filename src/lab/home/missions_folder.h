// The missions folder: at every lab start each mission file is read, checked and written into the
// `missions` table, so an edited or added file takes effect at the next start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "lab/store/store.h"

namespace orvo::lab {

inline constexpr std::string_view lab_log_target = "mivor_lib::lab";

// Reads and stores one mission file; the stored row's id and name.
struct LoadedMission {
    std::string id;
    std::string name;
};
store::StoreResult<LoadedMission> load_mission_file(store::LabStore& store, std::filesystem::path const& file);

// Every *.json file of the folder in name order; the number stored. Bad files are logged and skipped; a
// failure of the database itself stops the reading and is the answer.
store::StoreResult<std::size_t> read_missions(store::LabStore& store, std::filesystem::path const& folder);

}  // namespace orvo::lab
