// Strict reading of the records kept as JSON in lab.db columns: a known key given twice, a missing required
// key or a value of the wrong type is refused with the reader's message and the place of the fault.
#pragma once

#include <string_view>
#include <vector>

#include "common/json_doc.h"
#include "common/json_record.h"
#include "lab/store/db.h"

namespace orvo::lab::store::json_records {

// A wrong type where the value starts, a missing key where its object ends.
inline constexpr json_record::Wording wording{.type_at = json_record::Place::Start,
                                              .quote_scalars = false,
                                              .missing_at = json_record::Place::End,
                                              .repeat_at = json_record::Place::Start,
                                              .text_order = false,
                                              .array_form = false};

// A sequence of records of one table.
template <class T>
json_record::Codec<std::vector<T>> list_of(json_record::Table<T> const& (*table)()) {
    return json_record::list(json_record::record(table));
}

// Parses a column's whole text and reads it with `read`; a failure is the column's decode error.
template <class T, class F>
StoreResult<T> column(Statement const& row, std::string_view name, F&& read) {
    auto text = TRY(row.text(name));
    auto doc = json_doc::parse(text);
    if (!doc) return row.decode_error(name, doc.error().text());
    Result<T> value = read(*doc);
    if (!value) return row.decode_error(name, value.error().text());
    return std::move(value).release_value();
}

}  // namespace orvo::lab::store::json_records
