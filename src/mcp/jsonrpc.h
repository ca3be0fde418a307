// The wire shapes of the local tool server: JSON-RPC success and error envelopes, and the result of one
// tool call with its content items; as trees, and written straight as the bytes of an answer.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::mcp {

inline constexpr int parse_error_code = -32700;
inline constexpr int invalid_request_code = -32600;
inline constexpr int method_not_found_code = -32601;
inline constexpr int invalid_params_code = -32602;

// The protocol revisions both endpoints speak, newest first.
inline constexpr std::array<std::string_view, 3> protocol_versions{"2025-11-25", "2025-06-18", "2025-03-26"};

// The content items of a tool's result. The usual one, a single text item, may be held as its text already
// escaped as the inside of a JSON string, as a tool that writes its JSON text straight hands it over: the
// answer copies those bytes as they stand, and the item is made only once something reads the items. As a
// read may make them, even reads are for one thread at a time.
class ToolContent {
public:
    ToolContent() = default;
    ToolContent(std::vector<nlohmann::json> items) : items_(std::move(items)) {}
    ToolContent(std::initializer_list<nlohmann::json> items) : items_(items) {}
    // One text item whose text `escaped` holds as a JSON string's inside holds it (valid UTF-8).
    static ToolContent escaped_text(std::string escaped);

    // The one text item's escaped text while it is held so; null once the items were made, or for others.
    std::string const* escaped() const { return escaped_ ? &*escaped_ : nullptr; }

    std::size_t size() const { return escaped_ ? 1 : items_.size(); }
    bool empty() const { return size() == 0; }
    nlohmann::json& operator[](std::size_t i) { return items()[i]; }
    nlohmann::json const& operator[](std::size_t i) const { return items()[i]; }
    nlohmann::json& at(std::size_t i) { return items().at(i); }
    nlohmann::json const& at(std::size_t i) const { return items().at(i); }
    std::vector<nlohmann::json>::iterator begin() { return items().begin(); }
    std::vector<nlohmann::json>::iterator end() { return items().end(); }
    std::vector<nlohmann::json>::const_iterator begin() const { return items().cbegin(); }
    std::vector<nlohmann::json>::const_iterator end() const { return items().cend(); }
    void push_back(nlohmann::json item) { items().push_back(std::move(item)); }

private:
    // The items, made from the escaped text first when that is how they are held.
    std::vector<nlohmann::json>& items() const;

    mutable std::vector<nlohmann::json> items_;
    mutable std::optional<std::string> escaped_;
};

struct ToolResult {
    ToolContent content;
    bool is_error = false;
};

nlohmann::json jsonrpc_result(nlohmann::json const& id, nlohmann::json result);
nlohmann::json jsonrpc_error(nlohmann::json const& id, int code, std::string const& message);

// One text item, marked as an error: the answer of every failed call.
ToolResult text_content(std::string text);
// One text item, not an error: the plain-text answer of a tool.
ToolResult text_result(std::string text);
// The same for a text already escaped as the inside of a JSON string.
ToolResult escaped_text_result(std::string escaped);

namespace tools {
// {"content": [...], "isError": …}
nlohmann::json tool_result(ToolResult result);
}  // namespace tools

// The same envelopes as the bytes the server sends: what the trees above give when dumped compact, invalid
// UTF-8 replaced by U+FFFD, written in one pass.
std::string result_answer(nlohmann::json const& id, nlohmann::json const& result);
std::string error_answer(nlohmann::json const& id, int code, std::string_view message);
std::string tool_answer(nlohmann::json const& id, ToolResult const& result);
// Any value, as the answers write it.
std::string answer_text(nlohmann::json const& value);

// A tools/call request read without building its tree: the common shape alone.
struct QuickCall {
    nlohmann::json id;
    std::string name;
};
// The call when `body` is one tools/call request whose members are only jsonrpc, id, method and params, its id
// an integer or a plain string, and its params only a plain name and empty arguments; none for any other body,
// which is for the full reader. Plain strings are printable ASCII without escapes.
std::optional<QuickCall> read_quick_call(std::string_view body);

}  // namespace orvo::mcp
