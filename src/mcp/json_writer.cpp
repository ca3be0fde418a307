#include "mcp/json_writer.h"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

namespace orvo::mcp::json_out {
namespace {

// What a byte needs in a string: nothing, an escape, or a look at the UTF-8 sequence it starts.
enum ByteClass : unsigned char { Plain, Escape, Multibyte };

constexpr std::array<ByteClass, 256> byte_classes = [] {
    std::array<ByteClass, 256> classes{};
    for (int b = 0; b < 256; ++b)
        classes[static_cast<std::size_t>(b)] = b < 0x20 || b == '"' || b == '\\' ? Escape : b < 0x80 ? Plain : Multibyte;
    return classes;
}();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
    }
    constexpr char hex[] = "0123456789abcdef";
    char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    out.append(code, sizeof code);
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

}  // namespace

bool append_string(std::string& out, std::string_view text, BadUtf8 bad, std::string* failure) {
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (byte_classes[c]) {
        case Plain:
            ++i;
            continue;
        case Escape:
            out.append(text.data() + run, i - run);
            append_escape(out, c);
            run = ++i;
            continue;
        case Multibyte: {
            auto sequence = read_sequence(text, i);
            if (sequence.valid) {
                i += sequence.length;
                continue;
            }
            if (bad == BadUtf8::Fail) {
                if (failure)
                    *failure = refusal_text(text, i, sequence);
                return false;
            }
            out.append(text.data() + run, i - run);
            out += "\xEF\xBF\xBD";
            i += sequence.length;
            run = i;
            continue;
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
    return true;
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

Writer::Writer(std::string& out, Style style, BadUtf8 bad) : out_(out), style_(style), bad_(bad) {}

void Writer::newline(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty())
        return;
    if (has_items_.back())
        out_.push_back(',');
    has_items_.back() = true;
    if (style_ == Style::Pretty)
        newline(has_items_.size());
}

void Writer::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    has_items_.push_back(false);
}

void Writer::close(char bracket) {
    bool had_items = has_items_.back();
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

void Writer::write_string(std::string_view text) {
    std::string refused;
    if (!append_string(out_, text, bad_, &refused) && failure_.empty())
        failure_ = std::move(refused);
}

Writer& Writer::key(std::string_view name) {
    before_value();
    write_string(name);
    if (style_ == Style::Pretty)
        out_ += ": ";
    else
        out_.push_back(':');
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    write_string(text);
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
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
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
        out_ += value.dump();
        return *this;
    }
}

}  // namespace orvo::mcp::json_out
