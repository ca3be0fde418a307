// Unicode over UTF-8 texts: decoding (ill-formed bytes read as U+FFFD), encoding, the White_Space property,
// trimming and collapsing, cutting by scalar values, case mapping and folding (through ICU).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::unicode {

// UTF-8. Each byte of an ill-formed sequence reads as one U+FFFD.
bool is_valid_utf8(std::string_view bytes);
std::string to_utf8_lossy(std::string_view bytes);
// The scalar value at `i`, moving `i` past it.
char32_t next(std::string_view text, std::size_t& i);
std::u32string decode(std::string_view text);
// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);
std::string encode(char32_t c);
std::string encode(std::u32string_view text);
// The number of scalar values.
std::size_t length(std::string_view text);

bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);  // Alphabetic or any numeric type
// Whether any character is White_Space, a control character (U+0000 to U+001F, U+007F to U+009F) or
// ill-formed.
bool has_space_or_control(std::string_view text);

// `text` without White_Space at both ends; ill-formed bytes are kept and count as other characters.
std::string_view trim_view(std::string_view text);
// The same over the valid form of `text`.
std::string trim(std::string_view text);
std::string trim_end(std::string_view text);
bool is_blank(std::string_view text);
// Split at White_Space, drop empty pieces, join with one space.
std::string collapse_white_space(std::string_view text);
// The pieces between runs of White_Space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);
// The text up to the first White_Space character after any leading ones.
std::string first_word(std::string_view text);

// The first `count` scalar values of the valid form of `text`.
std::string take(std::string_view text, std::size_t count);
// `text` unchanged when it has at most `limit` scalar values, else its first `limit` and "…".
std::string clip(std::string_view text, std::size_t limit);

// Full lower-case mapping of the whole text (the final sigma rule applies).
std::string lower(std::string_view text);
// Full lower-case mapping of each character alone: no context rule ("İ" gives "i" and a combining dot).
std::string lower_each(std::string_view text);
// The full upper-case mapping of one character ("ß" gives "SS").
std::string upper_full(char32_t c);
// The first character upper-cased (possibly into several), the rest lower-cased: "FREE" gives "Free".
std::string capitalise(std::string_view text);
std::string lower_ascii(std::string_view text);
// Same length and equal after mapping A–Z onto a–z.
bool ascii_iequal(std::string_view a, std::string_view b);

// The C library's UTF-8 character classes and simple case mappings, for texts whose rules follow them.
bool c_is_alphabetic(char32_t c);
bool c_is_upper(char32_t c);
char32_t c_to_upper(char32_t c);
char32_t c_to_lower(char32_t c);
// c_to_lower over each character.
std::string c_lower(std::string_view text);

// Canonical decomposition with every combining mark (Mn, Mc, Me) dropped.
std::string strip_marks(std::string_view text);
enum class CaseContext { applied, ignored };
// For loose comparison: marks stripped, full lower case (whole text or each character alone), any mark
// the lowering made dropped too. Nothing is trimmed.
std::string fold(std::string_view text, CaseContext context = CaseContext::applied);

}  // namespace orvo::unicode
