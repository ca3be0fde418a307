/*
 * Edits UTF-8 text by decoded characters rather than bytes, so that no multi-byte character is
 * cut; ICU does the lower-casing.
 */
#include "mcp/tools/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "chat/store/unicode_text.h"

namespace orvo::mcp::tools {

namespace ustr = chat::ustr;

std::string trim_end(std::string_view text) {
    auto chars = ustr::decode(text);
    std::size_t end = chars.size();
    while (end > 0 && ustr::is_space(chars[end - 1]))
        --end;
    return ustr::encode(std::u32string_view(chars).substr(0, end));
}

std::string clip_chars(std::string_view text, std::size_t limit) {
    // With a limit of 5, a six-character text becomes five characters plus the ellipsis, so a
    // clipped result is one longer than the limit.
    if (ustr::length(text) <= limit)
        return std::string(text);
    return ustr::take(text, limit) + "\u2026";
}

std::string lower_unicode(std::string_view text) {
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language: "I" becomes "i" even
    // under Turkish settings.
    source.toLower(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

}  // namespace orvo::mcp::tools
