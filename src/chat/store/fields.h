// Typed reading of conversation and project records on the shared JSON document: refusals name the
// type and, for numbers and booleans, the value found, placed where the value starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_doc.h"
#include "common/result.h"

namespace orvo::chat::jdoc {

using json_doc::Node;

// The whole text as one document; a key given twice in any object is refused where that key starts.
Result<Node> parse(std::string_view text);

// "invalid type: integer `7`, expected …": numbers and booleans are quoted, other values named only.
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
        if (node->kind != Node::Kind::Array) return invalid_type(*node, "a sequence");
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
