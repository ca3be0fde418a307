#include "common/json_read.h"

#include "common/json_record.h"

namespace orvo::json_read {

std::string_view type_name(json const& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

AppError invalid_type(json const& found, std::string_view expected) {
    return AppError::message(json_record::invalid_type_text(type_name(found), expected));
}

Result<Record> Record::open(json const& value, std::string_view expected) {
    if (!value.is_object())
        return invalid_type(value, expected);
    return Record(value);
}

}  // namespace orvo::json_read
