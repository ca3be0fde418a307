// How the desktop tools read their call arguments and write their JSON answers, and the two address tests
// that decide what may be opened or linked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/json_writer.h"
#include "mcp/jsonrpc.h"

namespace orvo::mcp::tools {

// A failure text for the agent; the dispatcher turns it into an error result.
struct Refusal {
    std::string text;
};
inline Refusal refuse(std::string text) { return Refusal{std::move(text)}; }
template <class T>
using ToolValue = Result<T, Refusal>;
using ToolAnswer = ToolValue<ToolResult>;

// Another subsystem's failure as the agent's text: the error's message, without its code.
template <class T>
ToolValue<T> told(Result<T> result) {
    if (!result)
        return refuse(result.error().text());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(result).release_value();
}

// The text, or null when there is none.
inline nlohmann::json null_or(std::optional<std::string> const& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// "Missing required argument “{}”."
std::string missing_argument_text(std::string_view name);

// The trimmed text of a string member that is not blank. A member of another kind (null aside) gives the
// wrong-type text; an absent, null or blank one the missing-argument text.
ToolValue<std::string> required_text_arg(nlohmann::json const& args, std::string_view name);
// The trimmed text of a string member that is not blank; anything else is absent.
std::optional<std::string> optional_text_arg(nlohmann::json const& args, std::string_view name);
// Any string member unchanged, empty included; other types are absent.
std::optional<std::string> raw_text_arg(nlohmann::json const& args, std::string_view name);
// The JSON values true and false; anything else is absent.
std::optional<bool> flag_arg(nlohmann::json const& args, std::string_view name);
// A JSON number as a signed 64-bit integer: fractions rounded half away from zero, out-of-range saturated.
// Anything that is not a number (a string of digits included) is absent.
std::optional<std::int64_t> number_arg(nlohmann::json const& args, std::string_view name);

// The members of `args` that `input_schema` (a tool's object schema) types "integer" or "number", checked
// against it. First every such member the schema requires must be there and not null, in the schema's order,
// else "Missing required argument “…”." names it; then each present one must be a JSON number, whole where
// an integer is asked for, and within the schema's minimum and maximum; the first that is not gives its
// refusal, worded as a text of the wrong kind is. A required argument of another kind is the tool's to
// check, in its own words; an absent or null optional number is left to the tool's default.
ToolValue<void> check_number_args(nlohmann::json const& args, nlohmann::json const& input_schema);

// One text item holding the value as pretty JSON (two-space indentation, keys in byte order); a string in
// it that is not UTF-8 makes the text the JSON library's refusal instead.
ToolResult json_text_result(nlohmann::json const& value);

// The same text written member by member, without a tree, straight in the escaped form the answer holds.
// The caller gives keys in byte order, the order of the tree's.
class JsonText {
public:
    explicit JsonText(std::size_t expected_size = 512);
    JsonText(JsonText const&) = delete;
    JsonText& operator=(JsonText const&) = delete;

    json_out::Writer& out() { return writer_; }
    // The text item, or the library's refusal as above.
    ToolResult result();

private:
    std::string escaped_;
    json_out::Writer writer_;
};

// An absolute http or https URL with a host.
bool is_web_url(std::string_view text);
// The host of an absolute http(s) URL as the URL is written with a lower-case host; none when it is not one.
std::optional<std::string> web_url_host(std::string_view text);
// A URL on one of the video site's hosts (www. and m. prefixes ignored).
bool is_youtube_url(std::string_view text);

}  // namespace orvo::mcp::tools
