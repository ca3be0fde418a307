// Strict reading of stored JSON: the whole text must be one value, a key given twice in an object is
// refused, and every value keeps its line and column so that record readers can say where they failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace orvo::chat::jdoc {

struct Node {
    enum class Type { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
    std::string text;  // a string's value, or a number as written
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;
    std::size_t line = 0;  // 0: no position (a value that came from a command argument)
    std::size_t column = 0;

    bool is_null() const { return type == Type::Null; }
    // The first member with this key, or null.
    Node const* find(std::string_view key) const;
};

// Nesting deeper than this is refused; no record of ours comes close, a tool input could.
inline constexpr std::size_t max_depth = 256;

Result<Node> parse(std::string_view text);
// The same tree, without positions, from a value the invoke layer already parsed.
Node from_json(nlohmann::json const& value);
nlohmann::json to_json(Node const& node);

// "null", "boolean", "integer", "floating point", "string", "sequence" or "map".
std::string_view type_name(Node const& node);
// A Json error placed at the node: "… at line L column C", or the text alone without a position.
AppError error_at(Node const& node, std::string text);
AppError invalid_type(Node const& node, std::string_view expected);

// Whether a list field must be present, or reads as empty when absent.
enum class Presence { Required, DefaultEmpty };

// Typed field reading of one record; fields it is not asked for are skipped.
class Fields {
public:
    static Result<Fields> open(Node const& node, std::string_view expected);

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::string> text_or(std::string_view key, std::string fallback) const;
    Result<bool> boolean(std::string_view key) const;
    Result<bool> boolean_or(std::string_view key, bool fallback) const;
    Result<std::uint64_t> unsigned_int(std::string_view key, std::uint64_t max, std::string_view expected) const;
    Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
    Result<std::optional<double>> optional_number(std::string_view key) const;
    // A list read item by item.
    template <class T, class F>
    Result<std::vector<T>> list(std::string_view key, Presence presence, F&& read_item) const {
        auto const* node = node_->find(key);
        if (!node) {
            if (presence == Presence::Required) return missing(key);
            return std::vector<T>{};
        }
        if (node->type != Node::Type::Array) return invalid_type(*node, "a sequence");
        std::vector<T> out;
        out.reserve(node->items.size());
        for (auto const& item : node->items)
            out.push_back(TRY(read_item(item)));
        return out;
    }
    Node const* find(std::string_view key) const { return node_->find(key); }
    AppError missing(std::string_view key) const;
    Node const& node() const { return *node_; }

private:
    explicit Fields(Node const& node) : node_(&node) {}
    Node const* node_;
};

Result<std::uint64_t> read_unsigned(Node const& node, std::uint64_t max, std::string_view expected);
Result<std::string> read_text(Node const& node);

}  // namespace orvo::chat::jdoc
