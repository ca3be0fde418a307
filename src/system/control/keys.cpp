#include "system/control/keys.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "common/unicode.h"

namespace orvo::system::control {
namespace {

using platform::Key;
using platform::KeyDirection;
using namespace std::chrono_literals;

Key vk(std::uint32_t code) { return {Key::Kind::Virtual, code}; }
Key ch(char32_t c) { return {Key::Kind::Character, static_cast<std::uint32_t>(c)}; }

std::optional<Key> main_key_name(std::string const& lower) {
    static std::map<std::string, Key, std::less<>> const table = [] {
        std::map<std::string, Key, std::less<>> t;
        auto add = [&](Key k, std::initializer_list<char const*> names) {
            for (auto const* n : names)
                t.emplace(n, k);
        };
        add(vk(0x26), {"up", "arrowup", "uparrow"});
        add(vk(0x28), {"down", "arrowdown", "downarrow"});
        add(vk(0x25), {"left", "arrowleft", "leftarrow"});
        add(vk(0x27), {"right", "arrowright", "rightarrow"});
        add(vk(0x0D), {"enter", "return"});
        add(vk(0x09), {"tab"});
        add(vk(0x1B), {"esc", "escape"});
        add(vk(0x20), {"space", "spacebar"});
        add(vk(0x08), {"bksp", "back", "backspace"});
        add(vk(0x2E), {"del", "delete"});
        add(vk(0x2D), {"ins", "insert"});
        add(vk(0x24), {"home"});
        add(vk(0x23), {"end"});
        add(vk(0x21), {"pgup", "pageup"});
        add(vk(0x22), {"pgdn", "pagedn", "pagedown"});
        add(vk(0x14), {"caps", "capslock"});
        add(vk(0x90), {"numlock"});
        add(vk(0x91), {"scrolllock"});
        add(vk(0x2C), {"prtsc", "prtscn", "print", "printscr", "printscreen"});
        add(vk(0x13), {"pause", "break"});
        add(vk(0x5D), {"apps", "menu", "contextmenu"});
        add(vk(0xAD), {"mute", "volumemute"});
        add(vk(0xAE), {"voldown", "volumedown"});
        add(vk(0xAF), {"volup", "volumeup"});
        add(vk(0xB3), {"play", "playpause", "mediaplaypause"});
        add(vk(0xB0), {"next", "nexttrack", "medianext"});
        add(vk(0xB1), {"prev", "previous", "prevtrack", "mediaprev"});
        add(vk(0xB2), {"stop", "mediastop"});
        add(ch('.'), {"dot", "period"});
        add(ch('+'), {"plus"});
        add(ch('-'), {"minus"});
        add(ch(','), {"comma"});
        add(ch('/'), {"slash"});
        add(ch('\\'), {"backslash"});
        add(ch(';'), {"semicolon"});
        add(ch('\''), {"quote", "apostrophe"});
        add(ch('`'), {"grave", "backtick"});
        add(ch('='), {"equal", "equals"});
        return t;
    }();
    auto found = table.find(lower);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

std::optional<Key> main_key(std::string const& name) {
    if (auto m = parse_modifier(name))
        return m;
    std::string lower = unicode::lower(name);
    if (auto k = main_key_name(lower))
        return k;
    if (lower.size() >= 2 && lower[0] == 'f' &&
        std::all_of(lower.begin() + 1, lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        auto digits = lower.substr(1);
        auto first = digits.find_first_not_of('0');
        unsigned n = first == std::string::npos || digits.size() - first > 3 ? (first == std::string::npos ? 0 : 99)
                                                                            : unsigned(std::stoul(digits.substr(first)));
        if (n >= 1 && n <= 24)
            return vk(0x70 + n - 1);
    }
    auto chars = unicode::decode(name);
    if (chars.size() == 1) {
        char32_t c = chars[0];
        if (c >= '0' && c <= '9')
            return vk(0x30 + (c - '0'));
        if (c >= 'a' && c <= 'z')
            return vk(0x41 + (c - 'a'));
        if (c >= 'A' && c <= 'Z')
            return vk(0x41 + (c - 'A'));
        return ch(c);
    }
    return std::nullopt;
}

AppError invalid(std::string text) { return AppError::coded("invalid_input", std::move(text)); }

}  // namespace

std::optional<Key> parse_modifier(std::string_view name) {
    auto n = unicode::lower_ascii(name);
    if (n == "ctrl" || n == "ctl" || n == "control") return vk(0x11);
    if (n == "lctrl") return vk(0xA2);
    if (n == "rctrl") return vk(0xA3);
    if (n == "shift") return vk(0x10);
    if (n == "lshift") return vk(0xA0);
    if (n == "rshift") return vk(0xA1);
    if (n == "alt" || n == "option") return vk(0x12);
    if (n == "ralt" || n == "altgr") return vk(0xA5);
    if (n == "win" || n == "windows" || n == "meta" || n == "super" || n == "start" || n == "cmd" || n == "command")
        return vk(0x5B);
    return std::nullopt;
}

Result<KeyCombo> parse_combo(std::string_view combo) {
    std::u32string compact;
    for (char32_t c : unicode::decode(combo))
        if (!unicode::is_white_space(c))
            compact += c;
    if (compact.empty())
        return invalid("Tell me which keys to press, e.g. \"ctrl+c\".");
    auto split = [](std::u32string_view s) {
        std::vector<std::u32string> parts;
        std::size_t start = 0;
        while (true) {
            auto end = s.find(U'+', start);
            parts.emplace_back(s.substr(start, end == std::u32string_view::npos ? s.npos : end - start));
            if (end == std::u32string_view::npos)
                break;
            start = end + 1;
        }
        return parts;
    };
    std::vector<std::u32string> names;
    if (compact == U"+") {
        names = {U"+"};
    } else if (compact.size() >= 2 && compact.substr(compact.size() - 2) == U"++") {
        names = split(std::u32string_view(compact).substr(0, compact.size() - 2));
        names.emplace_back(U"+");
    } else {
        names = split(compact);
    }
    for (auto const& n : names)
        if (n.empty())
            return invalid(fmt::format("\"{}\" isn't a valid key combination.", combo));
    KeyCombo out;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto name = unicode::encode(names[i]);
        auto m = parse_modifier(name);
        if (!m)
            return invalid(fmt::format(
                "In \"{}\", \"{}\" isn't a modifier — only the last key can be a normal key (e.g. ctrl+shift+t).", combo,
                name));
        if (std::find(out.modifiers.begin(), out.modifiers.end(), *m) == out.modifiers.end())
            out.modifiers.push_back(*m);
    }
    auto last = unicode::encode(names.back());
    auto main = main_key(last);
    if (!main)
        return invalid(fmt::format("Unknown key \"{}\" in \"{}\".", last, combo));
    out.main = *main;
    return out;
}

std::vector<TextSegment> segment_text(std::u32string_view text) {
    std::vector<TextSegment> out;
    std::u32string piece;
    auto add = [&](TextSegment::Kind kind) {
        out.emplace_back();
        out.back().kind = kind;
    };
    auto close = [&] {
        if (!piece.empty()) {
            add(TextSegment::Kind::Piece);
            out.back().piece.swap(piece);
        }
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == U'\t') {
            close();
            add(TextSegment::Kind::Tab);
        } else if (c == U'\n' || c == U'\r') {
            close();
            add(TextSegment::Kind::Enter);
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
                ++i;
        } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
            continue;
        } else {
            piece += c;
            if (piece.size() == typed_piece)
                close();
        }
    }
    close();
    return out;
}

AppError input_failed_error(AppError const& e) {
    return AppError::coded("input_failed", fmt::format("The desktop rejected the simulated input: {}", e.text()));
}

Result<void> check_input_target(Desktop const& desktop, ops::OpStopToken const& token) {
    TRY(ops::check_stop(token));
    if (!desktop.windows)
        return ok();
    auto front = desktop.windows->active();
    if (!front)
        return ok();
    auto w = desktop.windows->find(*front);
    if (w && w->pid != 0 && w->pid == desktop.own_pid)
        return AppError::coded("on_mivor",
                               "Orvo's own window is in front, and Orvo never types into itself. Bring the target app "
                               "to the front first (focus_window or open_app), then try again.");
    return ok();
}

Result<void> press_keys(Desktop const& desktop, std::string_view combo, ops::OpStopToken const& token,
                        WindowSwitch window_switch) {
    auto keys = TRY(parse_combo(combo));
    auto check = [&]() -> Result<void> {
        if (window_switch == WindowSwitch::Yes)
            return ops::check_stop(token);
        return check_input_target(desktop, token);
    };
    TRY(check());
    if (!desktop.input)
        return no_service("keyboard input");
    auto connection = desktop.input->open();
    std::vector<Key> pressed;
    Result<void> result = ok();
    for (auto const& m : keys.modifiers) {
        if (auto r = connection->key(m, KeyDirection::Press); !r) {
            result = input_failed_error(r.error());
            break;
        }
        pressed.push_back(m);
        std::this_thread::sleep_for(15ms);
    }
    if (result) {
        result = check();
        if (result)
            if (auto r = connection->key(keys.main, KeyDirection::Click); !r)
                result = input_failed_error(r.error());
    }
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        std::this_thread::sleep_for(10ms);
        (void)connection->key(*it, KeyDirection::Release);
    }
    return result;
}

Result<void> type_text(Desktop const& desktop, std::string_view text, ops::OpStopToken const& token) {
    if (text.empty())
        return ok();
    auto chars = unicode::decode(text);
    if (chars.size() > max_typed_characters)
        return invalid(fmt::format("That text is too long to type ({} characters max).", max_typed_characters));
    if (!desktop.input)
        return no_service("keyboard input");
    auto connection = desktop.input->open();
    for (auto const& segment : segment_text(chars)) {
        TRY(check_input_target(desktop, token));
        Result<void> sent = segment.kind == TextSegment::Kind::Piece
                                ? connection->text(segment.piece)
                                : connection->key({Key::Kind::Virtual, segment.kind == TextSegment::Kind::Enter ? 0x0Du : 0x09u},
                                                  KeyDirection::Click);
        if (!sent)
            return input_failed_error(sent.error());
        std::this_thread::sleep_for(8ms);
    }
    return ok();
}

}  // namespace orvo::system::control
