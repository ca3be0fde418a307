// Compact JSON text of the string lists that several tables keep (profiles, markets, hypothesis ids), and
// the reader of the dataset-version maps.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/db.h"
#include "lab/store/error.h"

namespace orvo::lab::store {

// ["a","b"]; text that is not UTF-8 is the store's JSON error.
StoreResult<std::string> string_list_json(std::vector<std::string> const& items);

// A column holding one JSON object whose values are all strings.
StoreResult<std::map<std::string, std::string>> text_map_column(Statement const& row, std::string_view column);

}  // namespace orvo::lab::store
