// Strict typed reading of JSON values: a value of the wrong type is refused with a reason that names
// the JSON type found, never the value itself (it may be a secret).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo::json_read {

using nlohmann::json;

// "null", "boolean", "integer", "floating point", "string", "sequence" or "map".
std::string_view type_name(json const& value);

AppError invalid_type(json const& found, std::string_view expected);

template <class T>
struct Reader;

template <>
struct Reader<bool> {
    static constexpr std::string_view expected = "a boolean";
    static Result<bool> read(json const& v) {
        if (!v.is_boolean()) return invalid_type(v, expected);
        return v.get<bool>();
    }
};

template <>
struct Reader<std::string> {
    static constexpr std::string_view expected = "a string";
    static Result<std::string> read(json const& v) {
        if (!v.is_string()) return invalid_type(v, expected);
        return v.get<std::string>();
    }
};

template <>
struct Reader<double> {
    static constexpr std::string_view expected = "f64";
    static Result<double> read(json const& v) {
        if (!v.is_number()) return invalid_type(v, expected);
        return v.get<double>();
    }
};

template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct Reader<T> {
    static constexpr std::string_view expected = std::is_same_v<T, std::uint8_t>    ? "u8"
                                                 : std::is_same_v<T, std::uint16_t> ? "u16"
                                                 : std::is_same_v<T, std::uint32_t> ? "u32"
                                                 : std::is_same_v<T, std::uint64_t> ? "u64"
                                                 : std::is_same_v<T, std::int32_t>  ? "i32"
                                                                                    : "i64";
    static Result<T> read(json const& v) {
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return AppError::message(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0 || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return AppError::message(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
            } else if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                       n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                return AppError::message(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
            }
            return static_cast<T>(n);
        }
        return invalid_type(v, expected);
    }
};

template <>
struct Reader<json> {
    static constexpr std::string_view expected = "any value";
    static Result<json> read(json const& v) { return v; }
};

template <class T>
struct Reader<std::vector<T>> {
    static constexpr std::string_view expected = "a sequence";
    static Result<std::vector<T>> read(json const& v) {
        if (!v.is_array()) return invalid_type(v, expected);
        std::vector<T> out;
        out.reserve(v.size());
        for (auto const& item : v)
            out.push_back(TRY(Reader<T>::read(item)));
        return out;
    }
};

template <class T>
struct Reader<std::optional<T>> {
    static constexpr std::string_view expected = Reader<T>::expected;
    static Result<std::optional<T>> read(json const& v) {
        if (v.is_null()) return std::optional<T>{};
        return std::optional<T>(TRY(Reader<T>::read(v)));
    }
};

template <class T>
Result<T> as(json const& v) {
    return Reader<T>::read(v);
}

// "`a`", "`a` or `b`", or "one of `a`, `b`, `c`": the names an enumeration accepts.
std::string expected_names(std::span<std::string_view const> names);

// An enumeration read by name: the name as a string, or an object whose only key is the name and whose
// value is null. The index of the name in `names`; any other name is an "unknown variant" listing them.
Result<std::size_t> variant_index(json const& value, std::span<std::string_view const> names);

template <class E, std::size_t N>
Result<E> variant(json const& value, std::string_view const (&names)[N]) {
    return static_cast<E>(TRY(variant_index(value, names)));
}

// Reads the fields of one record: "missing field `name`" for an absent required field,
// absent or null for an optional one; fields it does not read are ignored. A record opened with its
// field names also reads as an array of its fields in that order, missing trailing values being absent.
class Record {
public:
    static Result<Record> open(json const& value, std::string_view expected = "a map");
    // `fields` lives as long as the record (a static array of the caller's); `name` names the record in
    // refusals ("struct {name}").
    static Result<Record> open(json const& value, std::string_view name, std::span<std::string_view const> fields);

    template <class T>
    Result<T> field(std::string_view name) const {
        auto const* found = find(name);
        if (!found)
            return AppError::message(fmt::format("missing field `{}`", name));
        return Reader<T>::read(*found);
    }

    template <class T>
    Result<std::optional<T>> optional_field(std::string_view name) const {
        auto const* found = find(name);
        if (!found || found->is_null())
            return std::optional<T>{};
        return std::optional<T>(TRY(Reader<T>::read(*found)));
    }

    // An optional enumeration field, read as `variant` reads it.
    template <class E, std::size_t N>
    Result<std::optional<E>> optional_variant(std::string_view name, std::string_view const (&names)[N]) const {
        auto const* found = find(name);
        if (!found || found->is_null())
            return std::optional<E>{};
        return std::optional<E>(TRY(variant<E>(*found, names)));
    }

    json const& value() const { return *value_; }

private:
    Record(json const& value, std::span<std::string_view const> fields) : value_(&value), fields_(fields) {}
    // The field's value, or null when it is absent.
    json const* find(std::string_view name) const;

    json const* value_;
    std::span<std::string_view const> fields_;
};

}  // namespace orvo::json_read
