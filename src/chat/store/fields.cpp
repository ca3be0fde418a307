/*
 * Reads typed values out of a parsed JSON tree and words the refusals. `parse` builds the tree and
 * rejects repeated keys; `Fields::open` then accepts an object, and its getters look up one key
 * each and pass the value to `read_text`, `read_unsigned` or their own kind check. Each refusal is
 * an error placed at a node or key, returned through `Result`.
 */
#include "chat/store/fields.h"

#include <fmt/core.h>

namespace orvo::chat::jdoc {

using json_doc::error_at;
using json_doc::type_name;

Result<Node> parse(std::string_view text) {
    auto doc = TRY(json_doc::parse(text));
    // Repeats are looked for after the whole text has parsed, so a syntax error anywhere is
    // reported ahead of a duplicate key. `key_starts` is indexed in step with `members`.
    if (auto repeat = json_doc::first_repeated_key(doc))
        return json_doc::error_at(repeat->object->key_starts[repeat->member],
                                  fmt::format("duplicate field `{}`", repeat->object->members[repeat->member].first));
    return doc;
}

// Booleans and numbers are quoted in the message; strings, arrays, objects and null are named by
// type alone, so their content doesn't end up in the error.
AppError invalid_type(Node const& node, std::string_view expected) {
    switch (node.kind) {
    case Node::Kind::Bool:
        return error_at(node, fmt::format("invalid type: boolean `{}`, expected {}", node.boolean, expected));
    case Node::Kind::Unsigned:
    case Node::Kind::Signed:
    case Node::Kind::Float:
        return error_at(node, fmt::format("invalid type: {} `{}`, expected {}", type_name(node), node.number, expected));
    default: return error_at(node, fmt::format("invalid type: {}, expected {}", type_name(node), expected));
    }
}

Result<std::uint64_t> read_unsigned(Node const& node, std::uint64_t max, std::string_view expected) {
    // Tested ahead of the general kind check so that a negative integer is called an invalid
    // value, not an invalid type: -3 is an integer, only out of range.
    if (node.kind == Node::Kind::Signed)
        return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.number, expected));
    if (node.kind != Node::Kind::Unsigned)
        return invalid_type(node, expected);
    // `max` itself is accepted: with a max of 10, 10 passes and 11 is refused.
    if (node.unsigned_value > max)
        return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.number, expected));
    return node.unsigned_value;
}

Result<std::string> read_text(Node const& node) {
    if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
    return node.string;
}

Result<Fields> Fields::open(Node const& node, std::string_view expected) {
    if (node.kind != Node::Kind::Object) return invalid_type(node, expected);
    return Fields(node);
}

AppError Fields::missing(std::string_view key) const { return error_at(*node_, fmt::format("missing field `{}`", key)); }

Result<std::string> Fields::text(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node) return missing(key);
    return read_text(*node);
}

Result<std::optional<std::string>> Fields::optional_text(std::string_view key) const {
    auto const* node = node_->find(key);
    // A missing key and an explicit null both mean none; a value of another type is still an
    // error.
    if (!node || node->is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(read_text(*node)));
}

Result<std::string> Fields::text_or(std::string_view key, std::string fallback) const {
    auto const* node = node_->find(key);
    // Only a missing key takes the fallback. An explicit null goes on to `read_text` and is
    // refused.
    if (!node) return fallback;
    return read_text(*node);
}

Result<bool> Fields::boolean(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node) return missing(key);
    if (node->kind != Node::Kind::Bool) return invalid_type(*node, "a boolean");
    return node->boolean;
}

Result<bool> Fields::boolean_or(std::string_view key, bool fallback) const {
    if (!node_->find(key)) return fallback;
    // The key is known to exist here, so the missing-field branch in `boolean` isn't reached.
    return boolean(key);
}

Result<std::uint64_t> Fields::unsigned_int(std::string_view key, std::uint64_t max, std::string_view expected) const {
    auto const* node = node_->find(key);
    if (!node) return missing(key);
    return read_unsigned(*node, max, expected);
}

Result<std::optional<std::uint64_t>> Fields::optional_unsigned(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node || node->is_null()) return std::optional<std::uint64_t>{};
    // With the largest 64-bit value as the limit, only negative and non-integer values can be
    // refused.
    return std::optional<std::uint64_t>(TRY(read_unsigned(*node, UINT64_MAX, "u64")));
}

Result<std::optional<double>> Fields::optional_number(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node || node->is_null()) return std::optional<double>{};
    // All three number kinds are accepted and read through `float_value`, so this relies on that
    // field being filled for integers too.
    if (node->kind != Node::Kind::Unsigned && node->kind != Node::Kind::Signed && node->kind != Node::Kind::Float)
        return invalid_type(*node, "f64");
    return std::optional<double>(node->float_value);
}

}  // namespace orvo::chat::jdoc
