// Arguments that name one of a few fixed words (a kind, a level, a status, a verdict, a mode): trimmed, matched
// as written and then with ASCII letters in lower case, and refused with the list of the words.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/rules.h"

namespace orvo::lab::tools::rules {

// The words as a sentence lists them: "a, b or c".
std::string words_or(std::span<std::string_view const> words);

// The index of the word the member names; none when it is absent, not a text or blank.
Checked<std::optional<std::size_t>> choice_arg(nlohmann::json const& args, std::string_view name,
                                               std::span<std::string_view const> words);
// The same, with a missing member refused as "Missing required argument “name” (one of …).".
Checked<std::size_t> required_choice_arg(nlohmann::json const& args, std::string_view name,
                                         std::span<std::string_view const> words);

// The enumeration value of the word, for word lists in enumeration order.
template <class E>
Checked<std::optional<E>> optional_enum_arg(nlohmann::json const& args, std::string_view name,
                                            std::span<std::string_view const> words) {
    auto index = choice_arg(args, name, words);
    if (!index)
        return std::move(index).release_error();
    if (!*index)
        return std::optional<E>();
    return std::optional<E>(static_cast<E>(**index));
}
template <class E>
Checked<E> required_enum_arg(nlohmann::json const& args, std::string_view name,
                             std::span<std::string_view const> words) {
    auto index = required_choice_arg(args, name, words);
    if (!index)
        return std::move(index).release_error();
    return static_cast<E>(*index);
}

}  // namespace orvo::lab::tools::rules
