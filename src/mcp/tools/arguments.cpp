#include "mcp/tools/arguments.h"

#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "common/unicode.h"
#include "common/json_writer.h"

namespace orvo::mcp::tools {
namespace {

nlohmann::json const* member(nlohmann::json const& args, std::string_view name) {
    if (!args.is_object())
        return nullptr;
    auto found = args.find(name);
    return found == args.end() ? nullptr : &*found;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The host of an absolute URL with a special scheme, as a URL parser reads it: surrounding controls and
// spaces dropped, tabs and line breaks removed, any run of slashes after the scheme, user info and port
// cut off. Only http and https are accepted; hosts with forbidden code points fail.
std::optional<std::string> parse_http_host(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string input;
    for (char c : text.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r')
            input.push_back(c);

    auto colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(input[0]))
        return std::nullopt;
    std::string scheme;
    for (char c : std::string_view(input).substr(0, colon)) {
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme.push_back(ascii_lower(c));
    }
    if (scheme != "http" && scheme != "https")
        return std::nullopt;

    std::size_t i = colon + 1;
    while (i < input.size() && (input[i] == '/' || input[i] == '\\')) ++i;
    auto authority_end = input.find_first_of("/\\?#", i);
    std::string authority = input.substr(i, authority_end == std::string::npos ? std::string::npos : authority_end - i);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        authority = authority.substr(close + 1);
        if (!authority.empty() && authority.front() != ':')
            return std::nullopt;
    } else {
        auto port = authority.find(':');
        host = authority.substr(0, port);
        authority = port == std::string::npos ? "" : authority.substr(port);
    }
    if (!authority.empty()) {
        for (char c : std::string_view(authority).substr(1))
            if (c < '0' || c > '9')
                return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    for (char& c : host) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@\\^|").find(c) != std::string_view::npos)
            if (!(host.front() == '[' && c == ':'))
                return std::nullopt;
        c = ascii_lower(c);
    }
    return host;
}

// How a JSON value's kind is named in refusals.
std::string_view json_type_phrase(nlohmann::json const& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::string: return "a string";
    default: return "a value of another kind";
    }
}

// "Argument “{name}” must be {wanted}, not {the kind found}."
std::string wrong_type_text(std::string_view name, std::string_view wanted, nlohmann::json const& found) {
    return fmt::format("Argument \u201C{}\u201D must be {}, not {}.", name, wanted, json_type_phrase(found));
}

// Where a JSON number lies against a bound: below (negative), at (zero) or above (positive). The parser keeps
// a non-negative integer unsigned and the catalogue writes its bounds signed, so the two are compared by value.
int compare_numbers(nlohmann::json const& value, nlohmann::json const& bound) {
    if (value.is_number_float() || bound.is_number_float()) {
        auto v = value.get<double>(), b = bound.get<double>();
        return v < b ? -1 : v > b ? 1 : 0;
    }
    auto beyond_signed = [](nlohmann::json const& n) {
        return n.is_number_unsigned() && n.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max());
    };
    if (beyond_signed(value) || beyond_signed(bound)) {
        if (!beyond_signed(bound))
            return 1;
        if (!beyond_signed(value))
            return -1;
        auto v = value.get<std::uint64_t>(), b = bound.get<std::uint64_t>();
        return v < b ? -1 : v > b ? 1 : 0;
    }
    auto v = value.get<std::int64_t>(), b = bound.get<std::int64_t>();
    return v < b ? -1 : v > b ? 1 : 0;
}

bool is_whole(nlohmann::json const& value) {
    if (!value.is_number_float())
        return true;
    auto d = value.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
}

// "from 0 to 10000", "at least 1" or "at most 400"; empty without bounds.
std::string range_phrase(nlohmann::json const& schema) {
    auto minimum = schema.find("minimum");
    auto maximum = schema.find("maximum");
    bool low = minimum != schema.end() && minimum->is_number();
    bool high = maximum != schema.end() && maximum->is_number();
    if (low && high)
        return fmt::format("from {} to {}", minimum->dump(), maximum->dump());
    if (low)
        return "at least " + minimum->dump();
    if (high)
        return "at most " + maximum->dump();
    return {};
}

// A property schema that types its value "integer" or "number".
bool is_number_schema(nlohmann::json const& schema) {
    if (!schema.is_object())
        return false;
    auto type = schema.find("type");
    return type != schema.end() && type->is_string() && (*type == "integer" || *type == "number");
}

// The refusal of one number member against its property schema; none when it fits.
std::optional<std::string> number_refusal(std::string_view name, nlohmann::json const& value,
                                          nlohmann::json const& schema) {
    auto type = schema.find("type");
    if (type == schema.end() || !type->is_string())
        return std::nullopt;
    auto const& wanted = type->get_ref<std::string const&>();
    bool integer = wanted == "integer";
    if (!integer && wanted != "number")
        return std::nullopt;
    if (!value.is_number())
        return wrong_type_text(name, integer ? "an integer" : "a number", value);
    if (integer && !is_whole(value))
        return fmt::format("Argument \u201C{}\u201D must be an integer, not {}.", name, value.dump());
    auto minimum = schema.find("minimum");
    auto maximum = schema.find("maximum");
    if ((minimum != schema.end() && minimum->is_number() && compare_numbers(value, *minimum) < 0) ||
        (maximum != schema.end() && maximum->is_number() && compare_numbers(value, *maximum) > 0))
        return fmt::format("Argument \u201C{}\u201D must be {}, not {}.", name, range_phrase(schema), value.dump());
    return std::nullopt;
}

}  // namespace

ToolValue<void> check_number_args(nlohmann::json const& args, nlohmann::json const& input_schema) {
    if (!args.is_object() || !input_schema.is_object())
        return {};
    auto properties = input_schema.find("properties");
    if (properties == input_schema.end() || !properties->is_object())
        return {};
    // A number the tool requires is there, in the schema's order, before any number is looked at.
    if (auto required = input_schema.find("required"); required != input_schema.end() && required->is_array())
        for (auto const& name : *required) {
            if (!name.is_string())
                continue;
            auto const& key = name.get_ref<std::string const&>();
            auto schema = properties->find(key);
            if (schema == properties->end() || !is_number_schema(*schema))
                continue;
            auto const* value = member(args, key);
            if (!value || value->is_null())
                return refuse(missing_argument_text(key));
        }
    for (auto const& [name, schema] : properties->items()) {
        auto const* value = member(args, name);
        if (!value || value->is_null() || !schema.is_object())
            continue;
        if (auto refusal = number_refusal(name, *value, schema))
            return refuse(std::move(*refusal));
    }
    return {};
}

std::string missing_argument_text(std::string_view name) {
    return fmt::format("Missing required argument \u201C{}\u201D.", name);
}

ToolValue<std::string> required_text_arg(nlohmann::json const& args, std::string_view name) {
    if (auto text = optional_text_arg(args, name))
        return *text;
    // Absent, null and blank all leave the argument missing; any other kind of value is named.
    if (auto const* value = member(args, name); value && !value->is_null() && !value->is_string())
        return refuse(wrong_type_text(name, "a string", *value));
    return refuse(missing_argument_text(name));
}

std::optional<std::string> optional_text_arg(nlohmann::json const& args, std::string_view name) {
    auto const* value = member(args, name);
    if (!value || !value->is_string())
        return std::nullopt;
    auto trimmed = unicode::trim(value->get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

std::optional<std::string> raw_text_arg(nlohmann::json const& args, std::string_view name) {
    auto const* value = member(args, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> flag_arg(nlohmann::json const& args, std::string_view name) {
    auto const* value = member(args, name);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> number_arg(nlohmann::json const& args, std::string_view name) {
    auto const* value = member(args, name);
    if (!value || !value->is_number())
        return std::nullopt;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    double d = std::round(value->get<double>());  // halves away from zero
    if (std::isnan(d))
        return std::nullopt;
    if (d >= 9223372036854775808.0)
        return max;
    if (d < -9223372036854775808.0)
        return min;
    return static_cast<std::int64_t>(d);
}

ToolResult json_text_result(nlohmann::json const& value) {
    JsonText text;
    text.out().value(value);
    return text.result();
}

JsonText::JsonText(std::size_t expected_size)
    : writer_(escaped_, json_out::Writer::Style::Pretty, json_out::BadUtf8::Fail, json_out::Writer::Form::InString) {
    escaped_.reserve(expected_size);
}

ToolResult JsonText::result() {
    if (!writer_.ok())
        return text_result(writer_.failure());
    return escaped_text_result(std::move(escaped_));
}

std::optional<std::string> web_url_host(std::string_view text) { return parse_http_host(text); }

bool is_web_url(std::string_view text) { return parse_http_host(text).has_value(); }

bool is_youtube_url(std::string_view text) {
    auto host = parse_http_host(text);
    if (!host)
        return false;
    std::string_view rest = *host;
    while (rest.starts_with("www.")) rest.remove_prefix(4);
    while (rest.starts_with("m.")) rest.remove_prefix(2);
    return rest == "youtube.com" || rest == "music.youtube.com" || rest == "youtu.be";
}

}  // namespace orvo::mcp::tools
