#include "mcp/tools/fold_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvo::mcp::tools {

std::string fold_text(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::Normalizer2 const* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status))
        decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status))
        decomposed = source;
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (U_GET_GC_MASK(c) & U_GC_M_MASK)
            continue;
        kept.append(c);
    }
    // Full lower-case mapping without a locale: the dotted capital I becomes "i" plus a combining dot,
    // which is a mark and is dropped like the others.
    kept.toLower(icu::Locale::getRoot());
    icu::UnicodeString folded;
    for (int32_t i = 0; i < kept.length();) {
        UChar32 c = kept.char32At(i);
        i += U16_LENGTH(c);
        if (!(U_GET_GC_MASK(c) & U_GC_M_MASK))
            folded.append(c);
    }
    std::string out;
    folded.toUTF8String(out);
    return out;
}

}  // namespace orvo::mcp::tools
