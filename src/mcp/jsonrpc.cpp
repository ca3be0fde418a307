#include "mcp/jsonrpc.h"

#include <charconv>

#include "mcp/json_writer.h"

namespace orvo::mcp {
namespace {

// Built member by member: an initializer list would copy the text through a temporary pair first.
nlohmann::json text_item(std::string text) {
    nlohmann::json item(nlohmann::json::value_t::object);
    item.emplace("text", std::move(text));
    item.emplace("type", "text");
    return item;
}

using json_out::BadUtf8;

// {"id":…,"jsonrpc":"2.0", then the answer's last member.
void begin_answer(std::string& out, nlohmann::json const& id) {
    out += "{\"id\":";
    json_out::append_value(out, id, -1, BadUtf8::Replace);
    out += ",\"jsonrpc\":\"2.0\",";
}

}  // namespace

nlohmann::json jsonrpc_result(nlohmann::json const& id, nlohmann::json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json jsonrpc_error(nlohmann::json const& id, int code, std::string const& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

ToolResult text_content(std::string text) { return {{text_item(std::move(text))}, true}; }

ToolResult text_result(std::string text) { return {{text_item(std::move(text))}, false}; }

nlohmann::json tools::tool_result(ToolResult result) {
    auto content = nlohmann::json::array();
    for (auto& item : result.content)
        content.push_back(std::move(item));
    return {{"content", std::move(content)}, {"isError", result.is_error}};
}

std::string result_answer(nlohmann::json const& id, nlohmann::json const& result) {
    std::string out;
    begin_answer(out, id);
    out += "\"result\":";
    json_out::append_value(out, result, -1, BadUtf8::Replace);
    out += '}';
    return out;
}

std::string error_answer(nlohmann::json const& id, int code, std::string_view message) {
    std::string out = "{\"error\":{\"code\":";
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, code).ptr);
    out += ",\"message\":";
    json_out::append_string(out, message, BadUtf8::Replace);
    out += "},\"id\":";
    json_out::append_value(out, id, -1, BadUtf8::Replace);
    out += ",\"jsonrpc\":\"2.0\"}";
    return out;
}

std::string tool_answer(nlohmann::json const& id, ToolResult const& result) {
    std::size_t size = 96;
    for (auto const& item : result.content)
        if (auto text = item.find("text"); text != item.end() && text->is_string())
            size += text->get_ref<std::string const&>().size() * 9 / 8;
    std::string out;
    out.reserve(size);
    begin_answer(out, id);
    out += "\"result\":{\"content\":[";
    for (std::size_t i = 0; i < result.content.size(); ++i) {
        if (i > 0)
            out += ',';
        json_out::append_value(out, result.content[i], -1, BadUtf8::Replace);
    }
    out += result.is_error ? "],\"isError\":true}}" : "],\"isError\":false}}";
    return out;
}

std::string answer_text(nlohmann::json const& value) {
    std::string out;
    json_out::append_value(out, value, -1, BadUtf8::Replace);
    return out;
}

}  // namespace orvo::mcp
