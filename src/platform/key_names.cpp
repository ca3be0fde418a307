#include "platform/key_names.h"

#include <charconv>
#include <optional>

#include <fmt/core.h>

#include "common/unicode.h"

namespace orvo::platform {
namespace {

constexpr KeyName table[] = {
    {"Space", 32},          {"Enter", 13},         {"Tab", 9},           {"Backspace", 8},
    {"Escape", 27},         {"Delete", 46},        {"Insert", 45},       {"Home", 36},
    {"End", 35},            {"PageUp", 33},        {"PageDown", 34},     {"Up", 38},
    {"Down", 40},           {"Left", 37},          {"Right", 39},        {"CapsLock", 20},
    {"PrintScreen", 44},    {"Pause", 19},         {"ScrollLock", 145},  {"NumLock", 144},
    {"Menu", 93},           {"Backquote", 192},    {"Minus", 189},       {"Equal", 187},
    {"BracketLeft", 219},   {"BracketRight", 221}, {"Backslash", 220},   {"Semicolon", 186},
    {"Quote", 222},         {"Comma", 188},        {"Period", 190},      {"Slash", 191},
    {"NumpadMultiply", 106}, {"NumpadAdd", 107},   {"NumpadSubtract", 109}, {"NumpadDecimal", 110},
    {"NumpadDivide", 111},
};

constexpr KeyName aliases[] = {
    {"ctrl", 17},  {"control", 17}, {"ctl", 17},     {"alt", 18},     {"option", 18},    {"shift", 16},
    {"super", 91}, {"win", 91},     {"windows", 91}, {"cmd", 91},     {"command", 91},   {"meta", 91},
    {"esc", 27},   {"del", 46},     {"return", 13},  {"arrowup", 38}, {"arrowdown", 40}, {"arrowleft", 37},
    {"arrowright", 39},
};

// The decimal number after `prefix` within [low, high], or none.
std::optional<unsigned> number_after(std::string_view text, std::string_view prefix, unsigned low, unsigned high,
                                     int base = 10) {
    if (!text.starts_with(prefix) || text.size() == prefix.size())
        return std::nullopt;
    auto digits = text.substr(prefix.size());
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc{} || end != digits.data() + digits.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace

std::span<KeyName const> key_names() { return table; }

std::variant<std::uint16_t, std::string> parse_key(std::string_view token) {
    auto lower = unicode::lower_ascii(token);
    for (auto const& a : aliases)
        if (lower == a.name)
            return a.vk;
    for (auto const& k : table)
        if (unicode::ascii_iequal(lower, k.name))
            return k.vk;
    if (lower.size() == 1) {
        char c = lower[0];
        if (c >= 'a' && c <= 'z')
            return static_cast<std::uint16_t>(c - 'a' + 'A');
        if (c >= '0' && c <= '9')
            return static_cast<std::uint16_t>(c);
    }
    if (auto f = number_after(lower, "f", 1, 24))
        return static_cast<std::uint16_t>(111 + *f);
    if (auto n = number_after(lower, "numpad", 0, 9))
        return static_cast<std::uint16_t>(96 + *n);
    if (auto hex = number_after(lower, "key0x", 1, 254, 16))
        return static_cast<std::uint16_t>(*hex);
    return fmt::format("\"{}\" isn't a key I know", token);
}

}  // namespace orvo::platform
