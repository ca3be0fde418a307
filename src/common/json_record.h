// Records kept as JSON, each described once by a table of fields that drives both its strict reader and
// its writer. The reader refuses a wrong type by its JSON type, a missing required member and a known key
// given twice, in the wording its owner chose; the writer emits the members in table order.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_doc.h"
#include "common/result.h"

namespace orvo::json_record {

using json_doc::Node;
using ojson = nlohmann::ordered_json;

enum class Place { Start, End };

// How refusals are worded and placed, and how members are taken.
struct Wording {
    Place type_at = Place::Start;     // a wrong type: where the value starts or ends
    bool quote_scalars = false;       // a wrong number or boolean is quoted: "integer `7`"
    Place missing_at = Place::Start;  // a missing member: where the object starts or ends
    Place repeat_at = Place::Start;   // a repeated key: where the repeating key starts or ends
    bool text_order = false;          // members read as the text gives them (else in table order)
    bool array_form = false;          // a record may also be a sequence of its values in table order
};

// "invalid type: {type}, expected {expected}".
std::string invalid_type_text(std::string_view type, std::string_view expected);
// The same for a node, placed and worded as `wording` says.
AppError invalid_type(Node const& node, std::string_view expected, Wording const& wording = {});
// "invalid value: integer …, expected {expected}" for an integer out of range.
AppError invalid_integer(Node const& node, std::string_view expected, Wording const& wording = {});
// A refusal placed where `node` starts or ends, as `wording` places a wrong type.
AppError refuse(Node const& node, std::string text, Wording const& wording = {});

// The whole text as one document; a key given twice in any object is refused where that key starts.
Result<Node> parse_unique(std::string_view text);

// How one value is read and written.
template <class V>
struct Codec {
    std::function<Result<V>(Node const&, Wording const&)> read;
    std::function<ojson(V const&)> write;
};

Codec<bool> boolean();
Codec<std::string> text();
Codec<double> number();  // any JSON number, as "f64"
Codec<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view expected);
// Any JSON value, kept as it is.
Codec<nlohmann::json> any();

template <class V>
    requires std::is_unsigned_v<V> && (!std::is_same_v<V, bool>)
Codec<V> unsigned_as(std::string_view expected) {
    auto wide = unsigned_integer(std::numeric_limits<V>::max(), expected);
    return {[wide](Node const& n, Wording const& w) -> Result<V> { return static_cast<V>(TRY(wide.read(n, w))); },
            [](V const& v) { return ojson(v); }};
}

// Null reads as empty and an empty value is written as null.
template <class V>
Codec<std::optional<V>> optional(Codec<V> item) {
    return {[item](Node const& n, Wording const& w) -> Result<std::optional<V>> {
                if (n.is_null()) return std::optional<V>{};
                return std::optional<V>(TRY(item.read(n, w)));
            },
            [item](std::optional<V> const& v) { return v ? item.write(*v) : ojson(nullptr); }};
}

template <class V>
Codec<std::vector<V>> list(Codec<V> item) {
    return {[item](Node const& n, Wording const& w) -> Result<std::vector<V>> {
                if (n.kind != Node::Kind::Array) return invalid_type(n, "a sequence", w);
                std::vector<V> out;
                out.reserve(n.items.size());
                for (auto const& element : n.items) out.push_back(TRY(item.read(element, w)));
                return out;
            },
            [item](std::vector<V> const& v) {
                ojson out = ojson::array();
                for (auto const& element : v) out.push_back(item.write(element));
                return out;
            }};
}

// What a member needs: present, or optional (absent keeps the default; written always, or only when the
// written value is not null).
enum class Need { Required, Optional, WrittenWhenSet };

template <class T>
struct Field {
    std::string_view key;
    Need need = Need::Optional;
    std::function<Result<void>(Node const&, Wording const&, T&)> read;
    std::function<ojson(T const&)> write;  // null with `WrittenWhenSet`: left out
};

template <class T, class V>
Field<T> member(std::string_view key, V T::*m, Codec<V> codec, Need need = Need::Optional) {
    return {key, need,
            [m, read = codec.read](Node const& n, Wording const& w, T& record) -> Result<void> {
                record.*m = TRY(read(n, w));
                return ok();
            },
            [m, write = codec.write](T const& record) { return write(record.*m); }};
}

template <class T>
struct Table {
    std::string_view expected;  // a wrong type is refused as "expected {expected}"
    Wording wording;
    std::vector<Field<T>> fields;
};

// The fields of a record held in member `m`, read and written as members of the outer record.
template <class T, class M>
std::vector<Field<T>> lift(M T::*m, std::vector<Field<M>> const& inner) {
    std::vector<Field<T>> out;
    for (auto const& f : inner)
        out.push_back({f.key, f.need,
                       [m, read = f.read](Node const& n, Wording const& w, T& record) { return read(n, w, record.*m); },
                       [m, write = f.write](T const& record) { return write(record.*m); }});
    return out;
}

namespace detail {
AppError missing(Node const& object, std::string_view key, Wording const& wording);
AppError repeated(Node const& object, std::size_t member, Wording const& wording);
AppError wrong_length(Node const& array, std::string_view expected, std::size_t fields, Wording const& wording);
}  // namespace detail

// The members of `n` matched against the table, read over `record` (its values are the defaults).
template <class T>
Result<T> read(Node const& n, Table<T> const& table, T record = {}) {
    auto const& fields = table.fields;
    auto const& w = table.wording;
    if (n.kind == Node::Kind::Array && w.array_form) {
        std::size_t required = 0;
        for (auto const& f : fields) required += f.need == Need::Required ? 1 : 0;
        if (n.items.size() < required || n.items.size() > fields.size())
            return detail::wrong_length(n, table.expected, fields.size(), w);
        for (std::size_t i = 0; i < n.items.size(); ++i) TRY(fields[i].read(n.items[i], w, record));
        return record;
    }
    if (n.kind != Node::Kind::Object) return invalid_type(n, table.expected, w);
    std::vector<Node const*> found(fields.size(), nullptr);
    for (std::size_t m = 0; m < n.members.size(); ++m) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].key != n.members[m].first) continue;
            if (found[f]) return detail::repeated(n, m, w);
            found[f] = &n.members[m].second;
            if (w.text_order) TRY(fields[f].read(*found[f], w, record));
            break;
        }
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (!found[f]) {
            if (fields[f].need == Need::Required) return detail::missing(n, fields[f].key, w);
            continue;
        }
        if (!w.text_order) TRY(fields[f].read(*found[f], w, record));
    }
    return record;
}

template <class T>
ojson write(T const& record, Table<T> const& table) {
    ojson out = ojson::object();
    for (auto const& f : table.fields) {
        auto value = f.write(record);
        if (f.need == Need::WrittenWhenSet && value.is_null()) continue;
        out[std::string(f.key)] = std::move(value);
    }
    return out;
}

// A nested record described by its own table (a function, so tables may refer to each other).
template <class T>
Codec<T> record(Table<T> const& (*table)(), T unread = {}) {
    return {[table, unread](Node const& n, Wording const&) { return read(n, table(), unread); },
            [table](T const& v) { return write(v, table()); }};
}

}  // namespace orvo::json_record
