/*
 * Reads and checks the file filters a page sends for an open dialog, and builds name patterns for
 * their extensions. read_file_filters stops at the first entry that breaks a rule and returns the
 * reason, so a caller gets either the whole list or none of it.
 */
#include "lib/shell/file_filters.h"

#include <cctype>

#include <fmt/format.h>

namespace orvo::lib::shell {

namespace {

AppError refused(std::string_view reason) {
    return AppError::message(fmt::format("invalid args `filters` for command `plugin:dialog|open`: {}", reason));
}

// The unsigned char matters, as isalnum is undefined for negative values; empty text counts as not
// alphanumeric.
bool alphanumeric(std::string_view text) {
    for (unsigned char c : text)
        if (!std::isalnum(c))
            return false;
    return !text.empty();
}

}  // namespace

Result<std::vector<FileFilter>> read_file_filters(nlohmann::json const& args) {
    std::vector<FileFilter> filters;
    auto found = args.find("filters");
    if (found == args.end() || found->is_null())
        return filters;
    if (!found->is_array())
        return refused("expected a list");
    if (found->size() > max_file_filters)
        return refused(fmt::format("more than {} filters", max_file_filters));
    for (auto const& item : *found) {
        if (!item.is_object())
            return refused("each filter is a record of name and extensions");
        auto name = item.find("name");
        auto extensions = item.find("extensions");
        // The type test comes before get_ref, which throws when the value is not a string.
        if (name == item.end() || !name->is_string() || name->get_ref<std::string const&>().empty())
            return refused("a filter has no name");
        if (name->get_ref<std::string const&>().size() > max_filter_name_chars)
            return refused("a filter name is too long");
        if (extensions == item.end() || !extensions->is_array() || extensions->empty())
            return refused("a filter has no extensions");
        if (extensions->size() > max_filter_extensions)
            return refused(fmt::format("a filter has more than {} extensions", max_filter_extensions));
        FileFilter filter{name->get<std::string>(), {}};
        for (auto const& extension : *extensions) {
            if (!extension.is_string())
                return refused("an extension is not a text");
            std::string_view text = extension.get_ref<std::string const&>();
            // One dot is dropped: ".png" becomes "png", while "..png" keeps a dot and is refused,
            // as are "tar.gz" and a lone ".".
            if (text.starts_with('.'))
                text.remove_prefix(1);
            if (!alphanumeric(text) || text.size() > max_extension_chars)
                return refused(fmt::format("the extension \"{}\" is not letters and digits", extension.get<std::string>()));
            filter.extensions.emplace_back(text);
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        // A letter becomes a pair such as [pP]; a digit stays as it is, so "mp3" gives
        // "*.[mM][pP]3".
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

}  // namespace orvo::lib::shell
