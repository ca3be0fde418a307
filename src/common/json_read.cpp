/*
 * Reads enumerations and record members out of parsed JSON, turning a value of the wrong shape
 * into a refusal. `Record::open` settles whether a record is read as an object or as an array, and
 * `find` answers each later field read by that choice. A record points at the value it was opened
 * on and copies nothing, so that value must outlive it.
 */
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
    // Binary and discarded values end here.
    default: return "value";
    }
}

AppError invalid_type(json const& found, std::string_view expected) {
    return AppError::message(json_record::invalid_type_text(type_name(found), expected));
}

std::string expected_names(std::span<std::string_view const> names) {
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    if (names.size() == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

Result<std::size_t> variant_index(json const& value, std::span<std::string_view const> names) {
    std::string const* name = nullptr;
    if (value.is_string()) {
        name = value.get_ptr<std::string const*>();
    } else if (value.is_object()) {
        // This check comes before `begin()` is used, which an empty object could not satisfy.
        if (value.size() != 1)
            return AppError::message(fmt::format("invalid length {}, expected a map with a single key", value.size()));
        if (!value.begin().value().is_null())
            return invalid_type(value.begin().value(), "unit variant");
        // Points at the key inside `value`; nothing is copied.
        name = &value.begin().key();
    } else {
        return invalid_type(value, "a variant name");
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == *name) return i;
    return AppError::message(fmt::format("unknown variant `{}`, expected {}", *name, expected_names(names)));
}

Result<Record> Record::open(json const& value, std::string_view expected) {
    if (!value.is_object())
        return invalid_type(value, expected);
    // An object needs no field names, as `find` looks its members up by key.
    return Record(value, {});
}

Result<Record> Record::open(json const& value, std::string_view name, std::span<std::string_view const> fields) {
    if (value.is_object())
        return Record(value, {});
    if (!value.is_array())
        return invalid_type(value, fmt::format("struct {}", name));
    // Only a surplus is refused. Two values for three fields open well, and the third field then
    // counts as absent.
    if (value.size() > fields.size())
        return AppError::message(
            fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), name, fields.size()));
    return Record(value, fields);
}

json const* Record::find(std::string_view name) const {
    if (value_->is_object()) {
        auto found = value_->find(name);
        return found == value_->end() ? nullptr : &*found;
    }
    // Both bounds matter. With fields `a`, `b`, `c` and the array [1, 2], `b` finds 2, while `c`
    // is never reached and comes back null.
    for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i)
        if (fields_[i] == name) return &(*value_)[i];
    return nullptr;
}

}  // namespace orvo::json_read
