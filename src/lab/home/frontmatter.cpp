/*
 * Normalises the line ends, cuts the text into lines and looks for the closing fence. The lines
 * between the fences become keys and the rest becomes the body. Each raw value goes through
 * read_value, which settles its kind and hands bracketed ones to split_list. The first malformed
 * line ends the parse with an error, so a returned document is complete.
 */
#include "lab/home/frontmatter.h"

#include <fmt/core.h>

#include "common/unicode.h"

namespace orvo::lab::frontmatter {

namespace {

std::string_view trim_end(std::string_view s) {
    auto trimmed = unicode::trim_view(s);
    if (trimmed.empty()) return {};
    // The trimmed view points into s, so the distance between the two starts is the leading blank
    // part, which is kept.
    return s.substr(0, static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
}

bool quoted(std::string_view s) {
    // The size test keeps a lone quote mark from counting as both its opening and its closing one.
    return s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front();
}

bool is_null(std::string_view v) {
    if (v.empty() || v == "~") return true;
    if (v.size() != 4) return false;
    std::string lowered(v);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered == "null";
}

Value read_value(std::string_view raw) {
    Value value;
    // Tested with any quotes still on, so `null` and an empty value are null while `"null"` is a
    // text.
    if (is_null(raw)) return value;
    if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']') {
        value.kind = Value::Kind::List;
        value.list = split_list(raw.substr(1, raw.size() - 2));
        return value;
    }
    value.kind = Value::Kind::Text;
    value.text = quoted(raw) ? std::string(raw.substr(1, raw.size() - 2)) : std::string(raw);
    return value;
}

}  // namespace

Value const* Document::find(std::string_view key) const {
    for (auto const& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

std::vector<std::string> split_list(std::string_view inside) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        auto comma = inside.find(',', start);
        auto piece = unicode::trim_view(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // Trimmed again after the quotes go, so `a, ' b ',,` gives `a` and `b`, and the empty
        // pieces are dropped.
        if (quoted(piece)) piece = unicode::trim_view(piece.substr(1, piece.size() - 2));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

Result<Document, std::string> parse(std::string_view raw) {
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Skips a CR that stands before an LF; a CR elsewhere is kept as text.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    // The lines are views into text, which must not change while they are in use. Even an empty
    // file gives one line, so lines[0] exists.
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (true) {
        auto lf = rest.find('\n');
        lines.push_back(rest.substr(0, lf));
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }

    if (trim_end(lines[0]) != "---") return std::string("the file does not start with a `---` frontmatter block");
    std::size_t close = 1;
    while (close < lines.size() && trim_end(lines[close]) != "---") ++close;
    if (close == lines.size()) return std::string("the frontmatter block is not closed with `---`");

    Document doc;
    for (std::size_t i = 1; i < close; ++i) {
        auto line = trim_end(lines[i]);
        auto content = unicode::trim_view(line);
        if (content.empty() || content.front() == '#') continue;
        // Splits at the first colon, so `title: a: b` has the value `a: b`.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return fmt::format("frontmatter line \"{}\" is not `key: value`", line);
        std::string key(unicode::trim_view(line.substr(0, colon)));
        if (key.empty()) return fmt::format("frontmatter line \"{}\" has no key", line);
        if (doc.find(key)) return fmt::format("frontmatter key \"{}\" appears twice", key);
        doc.entries.emplace_back(std::move(key), read_value(unicode::trim_view(line.substr(colon + 1))));
    }
    std::string body;
    for (std::size_t i = close + 1; i < lines.size(); ++i) {
        if (i > close + 1) body += '\n';
        body += lines[i];
    }
    doc.body = std::string(unicode::trim_view(body));
    return doc;
}

}  // namespace orvo::lab::frontmatter
