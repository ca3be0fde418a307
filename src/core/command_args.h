// A command's argument record as its table entry declares it, and whether a handler's read of one argument
// agrees with that declaration. The page's argument types are generated from the same entries, so a read
// that disagrees is a table that would lie to the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"

namespace orvo::core {

struct ArgMember {
    std::string_view name;
    std::string_view type;  // in the page's notation: "string", "number | null", "'a' | 'b'", "Automation", …
    bool optional = false;  // "name?: type": the page may leave it out
};

// The members of `text` ("name: type; name?: type"), splitting only at the top level of braces, brackets
// and quotes; nullopt when a member is not of that form.
std::optional<std::vector<ArgMember>> arg_members(std::string_view text);

// What a handler reads an argument as: a value of one JSON kind, or anything its own reader takes.
enum class ArgRead { Any, String, Number, Boolean, StringList };

// Why `command` reading argument `key` as `read` disagrees with the command's table entry: a member it does
// not declare, or one of another kind; nullopt when it agrees.
std::optional<std::string> declared_read_fault(CommandSpec const& command, std::string_view key, ArgRead read);

}  // namespace orvo::core
