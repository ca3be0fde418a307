// Connection-level steps a test takes on lab.db beside its rows: a setting read or changed, an index or a column
// dropped to make a file of an older version, a copy of the file as it stands. Names are literals. No product code calls them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "lab/store/db.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

// The first value a PRAGMA answers, as text (a number written out); empty without one.
StoreResult<std::string> read_pragma(Connection& db, Ident pragma);
StoreResult<void> set_pragma(Connection& db, Ident pragma, std::int64_t value);

StoreResult<void> drop_index(Connection& db, Ident index);
// A column an older version's file did not have, taken out again (foreign keys stay off on `db` after it).
StoreResult<void> drop_column(Connection& db, Ident table, Ident column);

// A consistent copy of the whole database at `path`, taken while the connection stays in use.
StoreResult<void> copy_database(Connection& db, std::filesystem::path const& path);

}  // namespace orvo::lab::store
