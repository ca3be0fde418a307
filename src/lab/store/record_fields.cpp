/*
 * Builds the codecs that record tables use for their columns, each joining a row reader, a binder
 * and a JSON writer with the name of the JSON shape. The lambdas capture nothing because Codec
 * holds plain function pointers, so a codec has no state and can be copied freely. Texts, numbers
 * and flags are bound directly, while objects, maps and lists are turned into JSON text first; a
 * failure there comes back through the StoreResult.
 */
#include "lab/store/record_fields.h"

#include "lab/store/json_values.h"
#include "lab/store/json_lists.h"

namespace orvo::lab::store::record_fields {

Codec<std::string> text() {
    return {[](Statement const& row, std::string_view column) { return row.text(column); },
            [](std::string const& v) -> StoreResult<Value> { return Value::of(v); },
            [](std::string const& v) { return ojson(v); }, "string"};
}

Codec<std::optional<std::string>> optional_text() {
    return {[](Statement const& row, std::string_view column) { return row.optional_text(column); },
            [](std::optional<std::string> const& v) -> StoreResult<Value> { return Value::of(v); },
            [](std::optional<std::string> const& v) { return text_or_null(v); }, "string | null"};
}

Codec<std::int64_t> integer() {
    return {[](Statement const& row, std::string_view column) { return row.integer(column); },
            [](std::int64_t const& v) -> StoreResult<Value> { return Value::of(v); },
            [](std::int64_t const& v) { return ojson(v); }, "number"};
}

// An absent number is written as null, so its key still appears in the record's JSON form.
Codec<std::optional<std::int64_t>> optional_integer() {
    return {[](Statement const& row, std::string_view column) { return row.optional_integer(column); },
            [](std::optional<std::int64_t> const& v) -> StoreResult<Value> { return Value::of(v); },
            [](std::optional<std::int64_t> const& v) { return v ? ojson(*v) : ojson(nullptr); }, "number | null"};
}

Codec<bool> flag() {
    return {[](Statement const& row, std::string_view column) -> StoreResult<bool> {
                // Any number but 0 reads as true, while the binder writes only 1 or 0: a stored 5
                // would be written back as 1.
                return TRY(row.integer(column)) != 0;
            },
            [](bool const& v) -> StoreResult<Value> { return Value::of(std::int64_t{v ? 1 : 0}); },
            [](bool const& v) { return ojson(v); }, "boolean"};
}

Codec<nlohmann::json> object() {
    return {[](Statement const& row, std::string_view column) -> StoreResult<nlohmann::json> {
                // The reader goes through JsonObject and unwraps its value. The binder below makes
                // no check of its own on the kind of value; object_only replaces it where that is
                // required.
                return TRY(json_column<JsonObject>(row, column)).value;
            },
            [](nlohmann::json const& v) -> StoreResult<Value> { return Value::of(TRY(compact_json(v))); },
            [](nlohmann::json const& v) { return sorted_value(v); }, "object"};
}

Codec<std::optional<nlohmann::json>> optional_object() {
    return {[](Statement const& row, std::string_view column) -> StoreResult<std::optional<nlohmann::json>> {
                auto value = TRY(optional_json_column<JsonObject>(row, column));
                if (!value) return std::optional<nlohmann::json>{};
                return std::optional<nlohmann::json>(std::move(value->value));
            },
            [](std::optional<nlohmann::json> const& v) -> StoreResult<Value> {
                // Absence is stored as SQL NULL, not as the JSON text null, matching the reader's
                // empty result.
                if (!v) return Value::null();
                return Value::of(TRY(compact_json(*v)));
            },
            [](std::optional<nlohmann::json> const& v) { return v ? sorted_value(*v) : ojson(nullptr); },
            "object | null"};
}

StoreResult<std::string> strict_json(ojson const& value) {
    try {
        // An indent of -1 gives one line without added blanks, and false leaves non-ASCII
        // characters unescaped. The strict handler throws on invalid UTF-8 instead of replacing
        // it, and the catch turns that into a store error so no JSON exception reaches the caller.
        return value.dump(-1, ' ', false, ojson::error_handler_t::strict);
    } catch (nlohmann::json::exception const& e) {
        return LabStoreError::json(e.what());
    }
}

Codec<std::map<std::string, std::string>> text_map() {
    return {[](Statement const& row, std::string_view column) { return text_map_column(row, column); },
            [](std::map<std::string, std::string> const& v) -> StoreResult<Value> {
                return Value::of(TRY(compact_json(nlohmann::json(v))));
            },
            [](std::map<std::string, std::string> const& versions) {
                // ojson keeps insertion order and std::map iterates by ascending key, so the
                // result is sorted: entries added as b, a are written as a, b.
                auto out = ojson::object();
                for (auto const& [name, version] : versions) out.emplace(name, version);
                return out;
            },
            "object"};
}

// The column holds one JSON array, so the order of the texts and any duplicates are kept in the
// JSON form; an empty list is written as [], not null.
Codec<std::vector<std::string>> text_list() {
    return {[](Statement const& row, std::string_view column) {
                return json_column<std::vector<std::string>>(row, column);
            },
            [](std::vector<std::string> const& v) -> StoreResult<Value> { return Value::of(TRY(string_list_json(v))); },
            [](std::vector<std::string> const& v) { return ojson(v); }, "string[]"};
}

}  // namespace orvo::lab::store::record_fields
