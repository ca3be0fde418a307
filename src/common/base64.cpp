#include "common/base64.h"

#include <string.h>

namespace orvo::base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    auto pos = alphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Decoded bytes may be key material: a refusal leaves nothing of them behind.
bool refuse(std::string& out) {
    explicit_bzero(out.data(), out.size());
    out.clear();
    return false;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    auto const* in = reinterpret_cast<unsigned char const*>(bytes.data());
    char* to = out.data();
    std::size_t whole = bytes.size() / 3 * 3;
    // Three bytes in, four characters out, written in place.
    for (std::size_t i = 0; i < whole; i += 3, to += 4) {
        unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        to[0] = alphabet[v >> 18];
        to[1] = alphabet[(v >> 12) & 63];
        to[2] = alphabet[(v >> 6) & 63];
        to[3] = alphabet[v & 63];
    }
    if (std::size_t left = bytes.size() - whole) {
        unsigned v = unsigned(in[whole]) << 16 | (left == 2 ? unsigned(in[whole + 1]) << 8 : 0u);
        to[0] = alphabet[v >> 18];
        to[1] = alphabet[(v >> 12) & 63];
        if (left == 2)
            to[2] = alphabet[(v >> 6) & 63];
    }
    return out;
}

bool decode_strict(std::string_view text, std::string& out) {
    explicit_bzero(out.data(), out.size());
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = sextet(text[i]), b = sextet(text[i + 1]);
        if (a < 0 || b < 0)
            return refuse(out);
        char c3 = text[i + 2], c4 = text[i + 3];
        int c = c3 == '=' ? -2 : sextet(c3);
        int d = c4 == '=' ? -2 : sextet(c4);
        if (c == -1 || d == -1)
            return refuse(out);
        if ((c == -2 || d == -2) && !last)
            return refuse(out);
        if (c == -2 && d != -2)
            return refuse(out);
        out += static_cast<char>((a << 2) | (b >> 4));
        if (c == -2) {
            if (b & 0x0F)  // bits that padding leaves unused must be zero
                return refuse(out);
            break;
        }
        out += static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
        if (d == -2) {
            if (c & 0x03)
                return refuse(out);
            break;
        }
        out += static_cast<char>(((c & 0x03) << 6) | d);
    }
    return true;
}

}  // namespace orvo::base64
