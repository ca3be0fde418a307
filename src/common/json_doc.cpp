#include "common/json_doc.h"

#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace orvo::json_doc {
namespace {

class Parser {
public:
    // Without `keep` the values are checked and passed over: arrays and objects keep no items or members.
    Parser(json_scan::Scanner& scan, std::size_t max_values, bool keep = true)
        : scan_(scan), values_left_(max_values), keep_(keep) {}

    Result<Node> document() {
        scan_.skip_space();
        auto root = TRY(value(0));
        scan_.skip_space();
        if (!scan_.at_end())
            return scan_.fail_here("trailing characters");
        return root;
    }

    // Every value records where it starts here; each kind records where it ends.
    Result<Node> value(std::size_t depth) {
        Position start = scan_.here();
        if (values_left_ == 0)
            return scan_.fail_here(std::string(too_many_values_text));
        --values_left_;
        auto node = TRY(bare_value(depth));
        node.start = start;
        node.end = scan_.last();
        return node;
    }

private:
    Result<Node> bare_value(std::size_t depth) {
        if (scan_.at_end())
            return scan_.eof("a value");
        Node node;
        char c = scan_.peek();
        switch (c) {
        case '{':
        case '[':
            if (depth >= max_depth)
                return scan_.fail_here(std::string(json_parse::too_deep_text));
            return c == '{' ? object(depth + 1) : array(depth + 1);
        case '"':
            node.kind = Node::Kind::String;
            TRY(scan_.string(node.string));
            return node;
        case 't':
            TRY(scan_.word("true"));
            node.kind = Node::Kind::Bool;
            node.boolean = true;
            return node;
        case 'f':
            TRY(scan_.word("false"));
            node.kind = Node::Kind::Bool;
            return node;
        case 'n':
            TRY(scan_.word("null"));
            return node;
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return number();
            return scan_.fail_here("expected value");
        }
    }

    Result<Node> number() {
        auto n = TRY(scan_.number());
        Node node;
        node.float_value = n.float_value;
        node.number = std::string(n.text);
        switch (n.kind) {
        case json_scan::Number::Kind::Unsigned:
            node.kind = Node::Kind::Unsigned;
            node.unsigned_value = n.unsigned_value;
            break;
        case json_scan::Number::Kind::Signed:
            node.kind = Node::Kind::Signed;
            node.signed_value = n.signed_value;
            break;
        case json_scan::Number::Kind::Float: node.kind = Node::Kind::Float; break;
        }
        return node;
    }

    Result<Node> array(std::size_t depth) {
        Node node;
        node.kind = Node::Kind::Array;
        TRY(scan_.elements([&]() -> Result<void> {
            auto item = TRY(value(depth));
            if (keep_) node.items.push_back(std::move(item));
            return {};
        }));
        return node;
    }

    Result<Node> object(std::size_t depth) {
        Node node;
        node.kind = Node::Kind::Object;
        std::string key;
        TRY(scan_.members(
            key,
            [&](std::string const&, Position start) -> Result<void> {
                if (!keep_) return {};
                node.key_starts.push_back(start);
                node.key_ends.push_back(scan_.last());
                return {};
            },
            [&](std::string& k) -> Result<void> {
                auto member = TRY(value(depth));
                if (keep_) node.members.push_back(Member{std::move(k), std::move(member)});
                return {};
            }));
        return node;
    }

    json_scan::Scanner& scan_;
    std::size_t values_left_;
    bool keep_;
};

}  // namespace

Node const* Node::find(std::string_view key) const {
    for (auto const& member : members)
        if (member.first == key) return &member.second;
    return nullptr;
}

Result<Node> parse(std::string_view text) { return parse(text, std::numeric_limits<std::size_t>::max()); }

Result<Node> parse(std::string_view text, std::size_t max_values) {
    json_scan::Scanner scan(text);
    return Parser(scan, max_values).document();
}

Result<Node> read_value(json_scan::Scanner& scan, std::size_t depth) {
    return Parser(scan, std::numeric_limits<std::size_t>::max()).value(depth);
}

Result<void> skip_value(json_scan::Scanner& scan, std::size_t depth) {
    TRY(Parser(scan, std::numeric_limits<std::size_t>::max(), false).value(depth));
    return {};
}

Node from_json(nlohmann::json const& value) {
    using nlohmann::json;
    Node node;
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary: node.kind = Node::Kind::Null; break;
    case json::value_t::boolean:
        node.kind = Node::Kind::Bool;
        node.boolean = value.get<bool>();
        break;
    case json::value_t::number_unsigned:
        node.kind = Node::Kind::Unsigned;
        node.unsigned_value = value.get<std::uint64_t>();
        node.float_value = static_cast<double>(node.unsigned_value);
        node.number = std::to_string(node.unsigned_value);
        break;
    case json::value_t::number_integer: {
        auto v = value.get<std::int64_t>();
        if (v >= 0) {
            node.kind = Node::Kind::Unsigned;
            node.unsigned_value = static_cast<std::uint64_t>(v);
        } else {
            node.kind = Node::Kind::Signed;
            node.signed_value = v;
        }
        node.float_value = static_cast<double>(v);
        node.number = std::to_string(v);
        break;
    }
    case json::value_t::number_float:
        node.kind = Node::Kind::Float;
        node.float_value = value.get<double>();
        node.number = value.dump();
        break;
    case json::value_t::string:
        node.kind = Node::Kind::String;
        node.string = value.get<std::string>();
        break;
    case json::value_t::array:
        node.kind = Node::Kind::Array;
        for (auto const& item : value) node.items.push_back(from_json(item));
        break;
    case json::value_t::object:
        node.kind = Node::Kind::Object;
        for (auto const& [key, member] : value.items()) {
            node.members.push_back(Member{key, from_json(member)});
            node.key_starts.push_back({});
            node.key_ends.push_back({});
        }
        break;
    }
    return node;
}

nlohmann::json to_json(Node const& node) {
    switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return node.boolean;
    case Node::Kind::Unsigned: return node.unsigned_value;
    case Node::Kind::Signed: return node.signed_value;
    case Node::Kind::Float: return node.float_value;
    case Node::Kind::String: return node.string;
    case Node::Kind::Array: {
        auto out = nlohmann::json::array();
        for (auto const& item : node.items) out.push_back(to_json(item));
        return out;
    }
    case Node::Kind::Object: {
        auto out = nlohmann::json::object();
        for (auto const& [key, item] : node.members) out[key] = to_json(item);
        return out;
    }
    }
    return nullptr;
}

std::optional<Repeat> first_repeated_key(Node const& node) {
    // Members in order, each key before the value it names: the order the text gives them. Each object
    // keeps a set of the keys seen so far, so a document with a million keys takes one pass.
    if (!node.members.empty()) {
        std::unordered_set<std::string_view> seen;
        seen.reserve(node.members.size());
        for (std::size_t m = 0; m < node.members.size(); ++m) {
            if (!seen.insert(node.members[m].first).second) return Repeat{&node, m};
            if (auto inner = first_repeated_key(node.members[m].second)) return inner;
        }
    }
    for (auto const& item : node.items)
        if (auto inner = first_repeated_key(item)) return inner;
    return std::nullopt;
}

std::string_view type_name(Node const& node) {
    switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "boolean";
    case Node::Kind::Unsigned:
    case Node::Kind::Signed: return "integer";
    case Node::Kind::Float: return "floating point";
    case Node::Kind::String: return "string";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
    }
    return "value";
}

AppError error_at(Position at, std::string text) { return AppError::json(std::move(text), at.line, at.column); }

AppError error_at(Node const& node, std::string text) { return error_at(node.start, std::move(text)); }

}  // namespace orvo::json_doc
