/*
 * Turns a text argument into the index of one word in a fixed list and words the refusal for
 * anything else. choice_arg does the lookup; required_choice_arg adds only the rule that a value
 * must be present, so both accept the same spellings. The index counts positions in the caller's
 * list, which is why the header's templates can cast it to an enumeration.
 */
#include "lab/agents/tools/choice_args.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/unicode.h"

namespace orvo::lab::tools::rules {

namespace {

std::string joined(std::span<std::string_view const> words) { return fmt::format("{}", fmt::join(words, ", ")); }

}  // namespace

std::string words_or(std::span<std::string_view const> words) {
    if (words.size() < 2)
        return joined(words);
    // With at least two words here, both parts are non-empty: a, b, c gives "a, b" and "c", joined
    // as "a, b or c".
    return fmt::format("{} or {}", joined(words.first(words.size() - 1)), words.back());
}

Checked<std::optional<std::size_t>> choice_arg(nlohmann::json const& args, std::string_view name,
                                               std::span<std::string_view const> words) {
    if (!args.is_object())
        return std::optional<std::size_t>();
    auto found = args.find(name);
    if (found == args.end() || !found->is_string())
        return std::optional<std::size_t>();
    auto text = unicode::trim(found->get_ref<std::string const&>());
    if (text.empty())
        return std::optional<std::size_t>();
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == text)
            return std::optional<std::size_t>(i);
    // The second pass can only find words listed in lower case: "High" gives the index of "high".
    // Words listed with capitals need the exact pass above.
    auto lower = unicode::lower_ascii(text);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == lower)
            return std::optional<std::size_t>(i);
    return Refusal{fmt::format("\u201c{}\u201d must be one of {} (got \"{}\").", name, joined(words), text)};
}

Checked<std::size_t> required_choice_arg(nlohmann::json const& args, std::string_view name,
                                         std::span<std::string_view const> words) {
    auto index = choice_arg(args, name, words);
    if (!index)
        return std::move(index).release_error();
    // The check above was for a refusal; this one is for a value that is absent, blank or not a
    // text.
    if (!*index)
        return Refusal{fmt::format("Missing required argument \u201c{}\u201d (one of {}).", name, joined(words))};
    return **index;
}

}  // namespace orvo::lab::tools::rules
