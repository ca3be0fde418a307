/*
 * Reads single JSON nodes as strings, booleans or string lists, with no conversion between types;
 * a mismatch becomes an error placed at the node concerned.
 */
#include "lab/store/json_records.h"

#include <fmt/core.h>

namespace orvo::lab::store::json_records {

AppError invalid_type(json_doc::Node const& node, std::string_view expected) {
    return json_doc::error_at(node, fmt::format("invalid type: {}, expected {}", json_doc::type_name(node), expected));
}

Result<std::string> string(json_doc::Node const& node) {
    if (node.kind != json_doc::Node::Kind::String) return invalid_type(node, "a string");
    return node.string;
}

Result<bool> boolean(json_doc::Node const& node) {
    if (node.kind != json_doc::Node::Kind::Bool) return invalid_type(node, "a boolean");
    return node.boolean;
}

Result<std::vector<std::string>> strings(json_doc::Node const& node) {
    if (node.kind != json_doc::Node::Kind::Array) return invalid_type(node, "a sequence");
    std::vector<std::string> out;
    // The first item that is not a string ends the read with that item's own error, and the items
    // gathered so far are dropped.
    for (auto const& item : node.items) out.push_back(TRY(string(item)));
    return out;
}

}  // namespace orvo::lab::store::json_records
