// Reading a command's arguments by their camelCase keys, with the dispatcher's exact refusal texts; a secret
// argument is taken out of the record, so no copy of it stays behind in the invocation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json_read.h"
#include "common/result.h"
#include "common/wipe.h"
#include "core/command_args.h"

namespace orvo::core {

// What `required<T>` and `optional<T>` read an argument as.
template <class T>
constexpr ArgRead arg_read_of() {
    if constexpr (std::is_same_v<T, std::string>) return ArgRead::String;
    else if constexpr (std::is_same_v<T, bool>) return ArgRead::Boolean;
    else if constexpr (std::is_arithmetic_v<T>) return ArgRead::Number;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgRead::StringList;
    else return ArgRead::Any;
}

class Args {
public:
    Args(std::string_view command, nlohmann::json& record);

    std::string_view command() const { return command_; }
    nlohmann::json const& record() const { return record_; }

    // A required argument: missing or of the wrong type refuses the call.
    template <class T>
    Result<T> required(std::string_view key) const {
        check_declared(key, arg_read_of<T>());
        auto const* value = find(key);
        if (!value)
            return missing(key);
        auto read = json_read::Reader<T>::read(*value);
        if (!read)
            return refuse(key, read.error().text());
        return read;
    }

    // An optional argument: missing or null is absent.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        check_declared(key, arg_read_of<T>());
        auto const* value = find(key);
        if (!value || value->is_null())
            return std::optional<T>{};
        auto read = json_read::Reader<T>::read(*value);
        if (!read)
            return refuse(key, read.error().text());
        return std::optional<T>(std::move(read).release_value());
    }

    // A required argument read by a caller-supplied reader (records); the reader's error text is the reason.
    template <class F>
    auto required_with(std::string_view key, F&& reader) const -> decltype(reader(std::declval<nlohmann::json const&>())) {
        check_declared(key, ArgRead::Any);
        auto const* value = find(key);
        if (!value)
            return missing(key);
        auto read = reader(*value);
        if (!read)
            return refuse(key, read.error().text());
        return read;
    }

    // A required string argument that is a secret: answered and erased from the record, whose copy is wiped
    // first. Refused like `required<std::string>`; a refused value stays where it was.
    Result<std::string> take_secret(std::string_view key);

    // A required argument record that holds secrets, read by `reader` like `required_with`. It is taken out of
    // the record, and every string of it is wiped once read, whatever the reader answered.
    template <class F>
    auto take_secret_with(std::string_view key, F&& reader) -> decltype(reader(std::declval<nlohmann::json const&>())) {
        check_declared(key, ArgRead::Any);
        auto const* value = find(key);
        if (!value)
            return missing(key);
        auto taken = take(key);
        auto read = reader(taken);
        wipe_json(taken);
        if (!read)
            return refuse(key, read.error().text());
        return read;
    }

    // The refusal "invalid args `{key}` for command `{name}`: {reason}".
    AppError refuse(std::string_view key, std::string_view reason) const;
    AppError missing(std::string_view key) const;

private:
    // A read the command's table entry does not declare is logged, and stops a debug build: the page's
    // argument types come from that entry.
    void check_declared(std::string_view key, ArgRead read) const;
    nlohmann::json const* find(std::string_view key) const;
    // Moves the member's value out (its strings are not copied) and erases the member.
    nlohmann::json take(std::string_view key);

    std::string_view command_;
    std::optional<CommandSpec> spec_;  // empty for a name outside the table
    nlohmann::json& record_;
};

}  // namespace orvo::core
