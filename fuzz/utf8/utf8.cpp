// The UTF-8 helpers over any bytes: decoding, repair, trimming, splitting, cutting and case mapping. A
// repaired text is valid and a valid one is left as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/unicode.h"

namespace unicode = orvo::unicode;

// Checks the helpers against one another and traps when two disagree: the repair against the
// validity test, the decoded size against the counted length, and the decoded text encoded again
// against the repair. The last holds for malformed input too, so decode has to replace bad bytes
// just as to_utf8_lossy does. The later helpers are run with their results dropped.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto repaired = unicode::to_utf8_lossy(text);
    if (!unicode::is_valid_utf8(repaired)) __builtin_trap();
    if (unicode::is_valid_utf8(text) && repaired != text) __builtin_trap();
    auto decoded = unicode::decode(text);
    if (decoded.size() != unicode::length(text)) __builtin_trap();
    if (unicode::encode(decoded) != repaired) __builtin_trap();

    (void)unicode::has_space_or_control(text);
    (void)unicode::trim_view(text);
    (void)unicode::trim(text);
    (void)unicode::trim_end(text);
    (void)unicode::is_blank(text);
    (void)unicode::collapse_white_space(text);
    (void)unicode::split_white_space(text);
    (void)unicode::first_word(text);
    // 0 to 15: a first byte of 37 cuts at 5. Empty input has no byte to read.
    std::size_t cut = size == 0 ? 0 : data[0] % 16;
    (void)unicode::take(text, cut);
    (void)unicode::clip(text, cut);
    (void)unicode::lower(text);
    (void)unicode::lower_each(text);
    (void)unicode::capitalise(text);
    (void)unicode::c_lower(text);
    (void)unicode::strip_marks(text);
    (void)unicode::fold(text);
    (void)unicode::fold(text, unicode::CaseContext::ignored);
    std::size_t i = 0;
    while (i < size) {
        auto before = i;
        auto c = unicode::next(text, i);
        // A call that left i in place would keep this loop running forever.
        if (i <= before) __builtin_trap();
        (void)unicode::upper_full(c);
    }
    return 0;
}
