/*
 * Writes string lists as compact JSON and reads a JSON object column back into a sorted map of
 * strings.
 */
#include "lab/store/json_lists.h"

#include <nlohmann/json.hpp>

#include "lab/store/store.h"

namespace orvo::lab::store {

StoreResult<std::string> string_list_json(std::vector<std::string> const& items) {
    return compact_json(nlohmann::json(items));
}

StoreResult<std::map<std::string, std::string>> text_map_column(Statement const& row, std::string_view column) {
    auto object = TRY(json_column<JsonObject>(row, column));
    std::map<std::string, std::string> out;
    for (auto const& [key, value] : object.value.items()) {
        // Tested before get, which would throw on another type; this way the failure is a decode
        // error naming the column.
        if (!value.is_string())
            return row.decode_error(column, std::string(json_read::invalid_type(value, "a string").text()));
        out.emplace(key, value.get<std::string>());
    }
    return out;
}

}  // namespace orvo::lab::store
