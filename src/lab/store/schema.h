// The lab.db schema: the `meta` table, the version-1 script, and the migration that brings a file to it.
#pragma once

#include <cstdint>
#include <string_view>

#include "lab/store/error.h"

namespace orvo::lab::store {
struct LabStore;
}

namespace orvo::lab::store::schema {

inline constexpr std::string_view log_target = "mivor_lib::lab::store::schema";
inline constexpr std::int64_t current_version = 1;

extern std::string_view const meta_statement;
extern std::string_view const version_1_script;

// Creates `meta`, reads the version, refuses a newer file, and runs the version-1 script on a new one.
StoreResult<void> migrate(LabStore& store);

}  // namespace orvo::lab::store::schema
