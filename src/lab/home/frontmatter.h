// The small front-matter dialect of the agent definition files: a `---` fenced block of `key: value`
// lines (texts, quoted texts, bracketed lists, null) followed by a Markdown body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orvo::lab::frontmatter {

struct Value {
    enum class Kind { Null, Text, List };
    Kind kind = Kind::Null;
    std::string text;
    std::vector<std::string> list;

    friend bool operator==(Value const&, Value const&) = default;
};

struct Document {
    std::vector<std::pair<std::string, Value>> entries;  // in file order, keys unique
    std::string body;                                     // trimmed at both ends

    Value const* find(std::string_view key) const;
};

// The pieces of a comma-separated list: trimmed, one pair of matching quotes removed, empty ones dropped.
std::vector<std::string> split_list(std::string_view inside);
// A leading byte-order mark is dropped and CR LF read as LF. The error is one sentence.
Result<Document, std::string> parse(std::string_view text);

}  // namespace orvo::lab::frontmatter
