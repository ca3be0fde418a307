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

// Finds where whole style, script and head elements end. The walk only moves forward, so the closing text
// found for one opening stays the answer for every later opening before it, and a closing text missing from
// one place on is missing from every later one: each text is searched for once per occurrence, which keeps an
// unclosed "<style>" repeated a million times as cheap as one.
class SkippedElements {
public:
    explicit SkippedElements(std::string_view lower) : lower_(lower) {}

    // Where the walk goes on after a whole element starting at `at`, or npos when the text there is no such
    // element or its end is missing.
    std::size_t after(std::size_t at) {
        for (std::size_t i = 0; i < skipped_elements.size(); ++i) {
            auto const& element = skipped_elements[i];
            auto name_end = at + element.open.size();
            if (lower_.substr(at, element.open.size()) != element.open || name_end >= lower_.size() ||
                !ends_tag_name(lower_[name_end]))
                continue;
            auto& found = found_[i];
            if (!found.searched || (found.close != std::string_view::npos && found.close < at)) {
                found.searched = true;
                found.close = lower_.find(element.close, at);
                found.end = found.close == std::string_view::npos
                                ? std::string_view::npos
                                : lower_.find('>', found.close + element.close.size());
            }
            return found.end == std::string_view::npos ? found.end : found.end + 1;
        }
        return std::string_view::npos;
    }

private:
    struct Closing {
        bool searched = false;
        std::size_t close = std::string_view::npos;  // the closing text's "<"
        std::size_t end = std::string_view::npos;    // the ">" after it
    };

    std::string_view lower_;
    std::array<Closing, skipped_elements.size()> found_{};
};

std::string strip_tags(std::string_view html) {
    std::string lower(html);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    SkippedElements skipped(lower);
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
        auto after = skipped.after(at);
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
