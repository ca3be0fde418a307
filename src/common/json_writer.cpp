#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

namespace orvo::json_out {
namespace {

// What a byte needs in a string: nothing, an escape, or a look at the UTF-8 sequence it starts.
enum ByteClass : unsigned char { Plain, Escape, Multibyte };

constexpr std::array<ByteClass, 256> byte_classes = [] {
    std::array<ByteClass, 256> classes{};
    for (int b = 0; b < 256; ++b)
        classes[static_cast<std::size_t>(b)] = b < 0x20 || b == '"' || b == '\\' ? Escape : b < 0x80 ? Plain : Multibyte;
    return classes;
}();

std::uint64_t load_word(char const* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// True when none of the eight bytes is below 0x20, a quote, a backslash or 0x80 and above.
constexpr bool all_plain(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // A byte of `x` is zero exactly when some byte of (x - ones) & ~x has its high bit set.
    auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // Bytes below 0x20 borrow when 0x20 is taken from each; a high byte is caught on its own below.
    auto control = (word - ones * 0x20) & ~word & highs;
    return ((word & highs) | control | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) == 0;
}

// Writes the escape of `c` at `p`; answers the end of what it wrote. `InString`: the escape as it reads once
// escaped again for the inside of a string (its backslash doubled, a quote or backslash after it escaped).
template <bool InString>
char* write_escape(char* p, unsigned char c) {
    char short_form = 0;
    switch (c) {
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    default: break;
    }
    *p++ = '\\';
    if constexpr (InString)
        *p++ = '\\';
    if (short_form) {
        if (InString && (short_form == '"' || short_form == '\\'))
            *p++ = '\\';
        *p++ = short_form;
        return p;
    }
    constexpr char hex[] = "0123456789abcdef";
    *p++ = 'u';
    *p++ = '0';
    *p++ = '0';
    *p++ = hex[c >> 4];
    *p++ = hex[c & 0xF];
    return p;
}

struct Sequence {
    bool valid;
    std::size_t length;  // bytes taken: the whole character, or the bad start that one U+FFFD replaces
    bool cut_off = false;   // the text ends inside the character
    bool bad_lead = false;  // the first byte starts no character
};

// The well-formed UTF-8 sequence starting at `at` (its first byte is 0x80 or above). A bad one is as long
// as its longest well-formed beginning, at least one byte, so the byte that broke it is read again.
Sequence read_sequence(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {false, 1, false, true};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size())
            return {false, text.size() - at, true};
        auto byte = static_cast<unsigned char>(text[at + k]);
        if (byte < low || byte > high)
            return {false, k};
        low = 0x80;
        high = 0xBF;
    }
    return {true, length};
}

// The library's words for a string it will not write: the byte where decoding failed (the first byte of a
// bad start, else the one after it), or the last byte when the text ends inside a character.
std::string refusal_text(std::string_view text, std::size_t at, Sequence sequence) {
    constexpr char hex[] = "0123456789ABCDEF";
    auto byte_text = [&](char c) {
        auto b = static_cast<unsigned char>(c);
        return std::string{'0', 'x', hex[b >> 4], hex[b & 0xF]};
    };
    std::string prefix = "[json.exception.type_error.316] ";
    if (sequence.cut_off)
        return prefix + "incomplete UTF-8 string; last byte: " + byte_text(text.back());
    auto bad_at = sequence.bad_lead ? at : at + sequence.length;
    return prefix + "invalid UTF-8 byte at index " + std::to_string(bad_at) + ": " + byte_text(text[bad_at]);
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The length of the text's plain beginning, the bytes a string holds as they stand: often the whole text.
std::size_t plain_length(std::string_view text) {
    auto const* const first = reinterpret_cast<unsigned char const*>(text.data());
    auto const* const last = first + text.size();
    auto const* src = first;
    while (last - src >= 8 && all_plain(load_word(reinterpret_cast<char const*>(src))))
        src += 8;
    while (src < last && byte_classes[*src] == Plain)
        ++src;
    return static_cast<std::size_t>(src - first);
}

// Copies the text to `p` while its bytes are plain, a word at a time; answers the end of the copy, or null
// at the first byte that needs more than a copy.
char* copy_plain(char* p, std::string_view text) {
    auto const* src = text.data();
    auto size = text.size();
    if (size < 8) {
        for (std::size_t at = 0; at < size; ++at) {
            if (byte_classes[static_cast<unsigned char>(src[at])] != Plain)
                return nullptr;
            p[at] = src[at];
        }
        return p + size;
    }
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        auto word = load_word(src + at);
        if (!all_plain(word))
            return nullptr;
        std::memcpy(p + at, &word, sizeof word);
    }
    // The bytes left over are the end of the text's last word, which may overlap the one before.
    if (at < size) {
        auto word = load_word(src + size - 8);
        if (!all_plain(word))
            return nullptr;
        std::memcpy(p + size - 8, &word, sizeof word);
    }
    return p + size;
}

// The text's bytes as a string's inside holds them, without the quotes; `InString`: escaped twice, as the
// string reads when it stands inside another string.
template <bool InString>
bool append_escaped(std::string& out, std::string_view text, BadUtf8 bad, std::string* failure) {
    // The text is written a piece at a time into a buffer with room for the worst case (every byte a six-byte
    // escape, seven when escaped twice, and a character that starts in the piece reaching three bytes past
    // it), then appended whole.
    char buffer[4096];
    constexpr std::size_t piece = sizeof buffer / (InString ? 7 : 6) - 3;
    auto const* const first = reinterpret_cast<unsigned char const*>(text.data());
    auto const* const last = first + text.size();
    // A plain beginning is copied as it stands.
    auto plain = plain_length(text);
    out.append(text.data(), plain);
    auto const* src = first + plain;
    while (src < last) {
        auto const* const stop = last - src > static_cast<std::ptrdiff_t>(piece) ? src + piece : last;
        char* p = buffer;
        while (src < stop) {
            // Long runs of plain bytes are passed over eight at a time, short ones a byte at a time.
            while (stop - src >= 8) {
                auto word = load_word(reinterpret_cast<char const*>(src));
                if (!all_plain(word))
                    break;
                std::memcpy(p, &word, sizeof word);
                p += sizeof word;
                src += sizeof word;
            }
            while (src < stop && byte_classes[*src] == Plain)
                *p++ = static_cast<char>(*src++);
            if (src >= stop)
                break;
            auto c = *src;
            if (byte_classes[c] == Escape) {
                p = write_escape<InString>(p, c);
                ++src;
                continue;
            }
            auto at = static_cast<std::size_t>(src - first);
            auto sequence = read_sequence(text, at);
            if (sequence.valid) {
                std::memcpy(p, src, sequence.length);
                p += sequence.length;
                src += sequence.length;
                continue;
            }
            if (bad == BadUtf8::Fail) {
                out.append(buffer, static_cast<std::size_t>(p - buffer));
                if (failure)
                    *failure = refusal_text(text, at, sequence);
                return false;
            }
            std::memcpy(p, "\xEF\xBF\xBD", 3);
            p += 3;
            src += sequence.length;
        }
        out.append(buffer, static_cast<std::size_t>(p - buffer));
    }
    return true;
}

}  // namespace

bool append_string(std::string& out, std::string_view text, BadUtf8 bad, std::string* failure) {
    out.push_back('"');
    if (!append_escaped<false>(out, text, bad, failure))
        return false;
    out.push_back('"');
    return true;
}

void append_real(std::string& out, double value) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    auto e = text.find('e');
    if (e == std::string_view::npos) {
        out.append(text);
        if (text.find('.') == std::string_view::npos) out.append(".0", 2);
        return;
    }
    // 1e-07 is written 1e-7 and 1e+16 as 1e16.
    out.append(text.substr(0, e + 1));
    std::size_t i = e + 1;
    if (text[i] == '-') out.push_back(text[i++]);
    else if (text[i] == '+') ++i;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    out.append(text.substr(i));
}

bool append_value(std::string& out, nlohmann::json const& value, int indent, BadUtf8 bad, std::string* failure) {
    // Only the compact form and the two-space indentation of the answers are written here; any other width
    // is the library's.
    if (indent >= 0 && indent != 2) {
        try {
            out += value.dump(indent, ' ', false,
                              bad == BadUtf8::Replace ? nlohmann::json::error_handler_t::replace
                                                      : nlohmann::json::error_handler_t::strict);
            return true;
        } catch (nlohmann::json::exception const& e) {
            if (failure)
                *failure = e.what();
            return false;
        }
    }
    Writer writer(out, indent < 0 ? Writer::Style::Compact : Writer::Style::Pretty, bad);
    writer.value(value);
    if (!writer.ok() && failure)
        *failure = writer.failure();
    return writer.ok();
}

Writer::Writer(std::string& out, Style style, BadUtf8 bad, Form form)
    : out_(out), style_(style), bad_(bad), form_(form) {}

void Writer::newline(std::size_t depth) {
    // The line break and the indentation in one piece, as deep as answers go.
    static constexpr std::string_view text_line = "\n                                                                ";
    static constexpr std::string_view string_line = "\\n                                                                ";
    auto line = form_ == Form::InString ? string_line : text_line;
    auto line_break = line.size() - 64;
    auto indent = depth * 2;
    if (line_break + indent <= line.size()) {
        out_.append(line.data(), line_break + indent);
        return;
    }
    out_.append(line.data(), line_break);
    out_.append(indent, ' ');
}

void Writer::before_value() {
    char piece[lead_room];
    out_.append(piece, static_cast<std::size_t>(lead(piece) - piece));
}

char* Writer::lead(char* piece) {
    char* p = piece;
    if (after_key_) {
        after_key_ = false;
        return p;
    }
    if (has_items_.empty())
        return p;
    if (has_items_.back() == '1')
        *p++ = ',';
    has_items_.back() = '1';
    if (style_ == Style::Pretty) {
        if (form_ == Form::InString) {
            *p++ = '\\';
            *p++ = 'n';
        } else {
            *p++ = '\n';
        }
        auto indent = has_items_.size() * 2;
        if (indent > 2 * inline_depth) {
            // Deeper than the piece holds: what it has goes out, then the indentation.
            out_.append(piece, static_cast<std::size_t>(p - piece));
            out_.append(indent, ' ');
            return piece;
        }
        for (std::size_t i = 0; i < indent; i += 8)
            std::memcpy(p + i, "        ", 8);
        p += indent;
    }
    return p;
}

void Writer::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    has_items_.push_back('0');
}

void Writer::close(char bracket) {
    bool had_items = has_items_.back() == '1';
    has_items_.pop_back();
    if (had_items && style_ == Style::Pretty)
        newline(has_items_.size());
    out_.push_back(bracket);
}

Writer& Writer::begin_object() {
    open('{');
    return *this;
}

Writer& Writer::end_object() {
    close('}');
    return *this;
}

Writer& Writer::begin_array() {
    open('[');
    return *this;
}

Writer& Writer::end_array() {
    close(']');
    return *this;
}

void Writer::write_string(std::string_view text, Ending ending) {
    bool in_string = form_ == Form::InString;
    auto quote = [in_string](char* p) {
        if (in_string)
            *p++ = '\\';
        *p++ = '"';
        return p;
    };
    auto end = [&](char* p) {
        if (ending == Ending::KeySeparator) {
            *p++ = ':';
            if (style_ == Style::Pretty)
                *p++ = ' ';
        }
        return p;
    };
    // A short plain text, as most keys and values are, goes out in one piece with what comes before it and
    // its quotes.
    constexpr std::size_t short_text = 64;
    char piece[lead_room + short_text + 8];
    char* opened = quote(lead(piece));
    if (text.size() <= short_text)
        if (char* copied = copy_plain(opened, text)) {
            out_.append(piece, static_cast<std::size_t>(end(quote(copied)) - piece));
            return;
        }
    out_.append(piece, static_cast<std::size_t>(opened - piece));
    // Only the first refusal is kept.
    auto* failure = failure_.empty() ? &failure_ : nullptr;
    bool written = in_string ? append_escaped<true>(out_, text, bad_, failure)
                             : append_escaped<false>(out_, text, bad_, failure);
    if (written)
        out_.append(piece, static_cast<std::size_t>(end(quote(piece)) - piece));
}

Writer& Writer::key(std::string_view name) {
    write_string(name, Ending::KeySeparator);
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    write_string(text, Ending::None);
    return *this;
}

Writer& Writer::number(std::int64_t value) {
    before_value();
    if (value < 0) {
        out_.push_back('-');
        append_unsigned(out_, 0 - static_cast<std::uint64_t>(value));
    } else {
        append_unsigned(out_, static_cast<std::uint64_t>(value));
    }
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_.append(value ? std::string_view("true") : std::string_view("false"));
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_.append("null", 4);
    return *this;
}

Writer& Writer::value(nlohmann::json const& value) {
    using Kind = nlohmann::json::value_t;
    switch (value.type()) {
    case Kind::object:
        begin_object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            key(it.key());
            this->value(*it);
        }
        return end_object();
    case Kind::array:
        begin_array();
        for (auto const& element : value)
            this->value(element);
        return end_array();
    case Kind::string: return string(value.get_ref<std::string const&>());
    case Kind::boolean: return boolean(value.get<bool>());
    case Kind::null: return null();
    case Kind::number_integer: return number(value.get<std::int64_t>());
    case Kind::number_unsigned:
        before_value();
        append_unsigned(out_, value.get<std::uint64_t>());
        return *this;
    default:
        // Floats (the library's shortest round-trip form), binary values and discarded ones.
        before_value();
        if (form_ == Form::InString)
            append_escaped<false>(out_, value.dump(), BadUtf8::Replace, nullptr);
        else
            out_ += value.dump();
        return *this;
    }
}

}  // namespace orvo::json_out
