#include "email/text/html_text.h"

#include <array>

#include "common/unicode.h"
#include "email/text/truncate.h"

namespace orvo::email {
namespace {

struct SkippedElement {
    std::string_view open;
    std::string_view close;
};

constexpr std::array<SkippedElement, 3> skipped_elements{{
    {"<style", "</style"},
    {"<script", "</script"},
    {"<head", "</head"},
}};

bool ends_tag_name(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

// Where the walk goes on after a whole style, script or head element starting at `at`, or npos when the
// text there is no such element or its end is missing.
std::size_t after_skipped_element(std::string_view lower, std::size_t at) {
    for (auto const& element : skipped_elements) {
        auto name_end = at + element.open.size();
        if (lower.substr(at, element.open.size()) != element.open || name_end >= lower.size() ||
            !ends_tag_name(lower[name_end]))
            continue;
        auto close = lower.find(element.close, at);
        if (close == std::string_view::npos)
            return std::string_view::npos;
        auto end = lower.find('>', close + element.close.size());
        return end == std::string_view::npos ? end : end + 1;
    }
    return std::string_view::npos;
}

std::string strip_tags(std::string_view html) {
    std::string lower(html);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    while (at < html.size()) {
        if (html[at] != '<') {
            auto next = html.find('<', at);
            if (next == std::string_view::npos)
                next = html.size();
            out.append(html.substr(at, next - at));
            at = next;
            continue;
        }
        auto after = after_skipped_element(lower, at);
        if (after == std::string_view::npos) {
            auto end = html.find('>', at);
            if (end == std::string_view::npos)
                break;  // a "<" that never closes: the rest is dropped
            after = end + 1;
        }
        out.push_back(' ');
        at = after;
    }
    return out;
}

struct Entity {
    std::string_view name;
    std::string_view text;
};

constexpr std::array<Entity, 7> entities{{
    {"&nbsp;", " "},
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
}};

// One pass from left to right, so a decoded "&" never starts a second entity: "&amp;lt;" stays "&lt;".
std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto amp = text.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, amp - at));
        at = amp;
        bool decoded = false;
        for (auto const& entity : entities)
            if (text.substr(at, entity.name.size()) == entity.name) {
                out.append(entity.text);
                at += entity.name.size();
                decoded = true;
                break;
            }
        if (!decoded) {
            out.push_back('&');
            ++at;
        }
    }
    return out;
}

// Characters that show nothing but would keep two words apart or glue them: zero-width spaces and joiners,
// direction marks, the soft hyphen, the combining grapheme joiner and the byte-order mark.
bool is_invisible(char32_t c) { return (c >= 0x200B && c <= 0x200F) || c == 0x00AD || c == 0x034F || c == 0xFEFF; }

constexpr std::size_t snippet_length = 300;

}  // namespace

std::string html_to_text(std::string_view html) { return decode_entities(strip_tags(html)); }

std::string snippet_of(std::string_view body) {
    std::string visible;
    visible.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        auto c = unicode::next(body, i);
        if (!is_invisible(c))
            unicode::append_utf8(visible, c);
    }
    return truncate_with_ellipsis(unicode::collapse_white_space(visible), snippet_length);
}

}  // namespace orvo::email
