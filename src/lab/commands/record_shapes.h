// The JSON form of each lab record the page shows, as the records' field tables declare it: for each record,
// its keys in table order with each value's kind ("string", "number | null", "object[]", …). The page's lab
// record types are generated from it, and a golden test holds it.
#pragma once

#include <nlohmann/json.hpp>

namespace orvo::lab::commands {

nlohmann::ordered_json record_shapes();

}  // namespace orvo::lab::commands
