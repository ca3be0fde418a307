// Strict reading of the records kept as JSON in lab.db columns: a key given twice, a missing required key
// or a value of the wrong type is refused with the reader's message and the place of the fault.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/db.h"
#include "common/json_doc.h"

namespace orvo::lab::store::json_records {

// The members of one object matched against known keys (unknown keys skipped).
template <std::size_t N>
struct Fields {
    std::array<json_doc::Node const*, N> found{};
    json_doc::Node const* object = nullptr;

    Result<json_doc::Node const*> required(std::size_t i, std::array<std::string_view, N> const& keys) const {
        if (!found[i]) return json_doc::error_at(object->end, "missing field `" + std::string(keys[i]) + "`");
        return found[i];
    }
};

// "invalid type: {type}, expected {expected}" placed at the node.
AppError invalid_type(json_doc::Node const& node, std::string_view expected);

template <std::size_t N>
Result<Fields<N>> fields(json_doc::Node const& node, std::array<std::string_view, N> const& keys, std::string_view expected) {
    if (node.kind != json_doc::Node::Kind::Object) return invalid_type(node, expected);
    Fields<N> out;
    out.object = &node;
    for (std::size_t m = 0; m < node.members.size(); ++m) {
        auto const& [key, value] = node.members[m];
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[i] != key) continue;
            if (out.found[i]) return json_doc::error_at(node.key_starts[m], "duplicate field `" + key + "`");
            out.found[i] = &value;
        }
    }
    return out;
}

Result<std::string> string(json_doc::Node const& node);
Result<bool> boolean(json_doc::Node const& node);
Result<std::vector<std::string>> strings(json_doc::Node const& node);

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
