/*
 * Parses the small type notation of the command table and checks a handler's read against it.
 * `arg_members` cuts a record at its semicolons and each member at its first colon;
 * `declared_read_fault` then cuts the member's type at its bars and asks `admits` about each
 * alternative. The results are views into the caller's text, which must outlive them.
 */
#include "core/command_args.h"

#include <fmt/format.h>

namespace orvo::core {
namespace {

// Strips spaces only; tabs and line breaks stay.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// `text` cut at each top-level `separator`, each part trimmed.
std::vector<std::string_view> split_top(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A separator inside quotes or brackets doesn't cut: "a: 'x;y'; b: number" gives "a:
        // 'x;y'" and "b: number".
        if (c == '\'') quoted = !quoted;
        if (quoted) continue;
        if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
        if (c == '}' || c == ']' || c == ')' || c == '>') --depth;
        if (c == separator && depth == 0) {
            parts.push_back(trim(text.substr(from, i - from)));
            from = i + 1;
        }
    }
    // The last part is added even when empty, so a trailing separator yields an empty part, which
    // `arg_members` refuses for want of a colon.
    parts.push_back(trim(text.substr(from)));
    return parts;
}

bool is_name(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    // Letters and digits throughout, with a lower-case letter first.
    return text.front() >= 'a' && text.front() <= 'z';
}

// Whether one alternative of a declared type admits what `read` reads; a named type (a record or an alias
// of the page's) admits any read.
bool admits(std::string_view alternative, ArgRead read) {
    // The capital comes first because it decides for every kind of read, before the exact
    // spellings below.
    if (!alternative.empty() && alternative.front() >= 'A' && alternative.front() <= 'Z') return true;
    switch (read) {
    case ArgRead::Any: return true;
    case ArgRead::String: return alternative == "string" || alternative.starts_with('\'');
    case ArgRead::Number: return alternative == "number";
    case ArgRead::Boolean: return alternative == "boolean";
    case ArgRead::StringList: return alternative == "string[]";
    }
    return false;
}

}  // namespace

std::optional<std::vector<ArgMember>> arg_members(std::string_view text) {
    std::vector<ArgMember> members;
    // Blank text is a record without members; without this test it would be one empty part and
    // fail to parse.
    if (trim(text).empty()) return members;
    for (auto part : split_top(text, ';')) {
        auto colon = part.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        ArgMember member{trim(part.substr(0, colon)), trim(part.substr(colon + 1)), false};
        // The mark is removed before `is_name`, which would refuse it: "id?: string" becomes name
        // "id", type "string", optional.
        if (member.name.ends_with('?')) {
            member.name.remove_suffix(1);
            member.optional = true;
        }
        if (!is_name(member.name) || member.type.empty()) return std::nullopt;
        members.push_back(member);
    }
    return members;
}

std::optional<std::string> declared_read_fault(CommandSpec const& command, std::string_view key, ArgRead read) {
    auto members = arg_members(command.args);
    if (!members) return fmt::format("the table's arguments of `{}` do not parse: {}", command.name, command.args);
    for (auto const& member : *members) {
        if (member.name != key) continue;
        // Whether it may also be absent or null is the handler's to decide: some require a member only
        // when another is missing.
        for (auto alternative : split_top(member.type, '|'))
            if (admits(alternative, read)) return std::nullopt;
        // Reached when no alternative fits: reading "number | null" as a String fails on both
        // "number" and "null", while a Number read fits the first.
        return fmt::format("`{}` reads `{}` as another kind than the table's `{}`", command.name, key, member.type);
    }
    return fmt::format("`{}` reads `{}`, which its table entry does not declare", command.name, key);
}

}  // namespace orvo::core
