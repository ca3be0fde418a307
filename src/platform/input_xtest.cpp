/*
 * Sends pointer and keyboard input to the X server through the XTest extension. Virtual keys and
 * characters are both turned into keysyms, and send_keysym() then finds a keycode for them, adds
 * Shift where needed, or falls back to send_spare(), which maps the symbol onto an unused keycode.
 * One Display and one mutex belong to XTestInput and are shared by its connections. Successful
 * presses are noted twice, per connection and in the process-wide held(), from which
 * release_held() works. Where both locks are needed, the display's mutex is taken first and the
 * one in held() second.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/detail/x11_keysyms.h"
#include "platform/x11_desktop.h"

namespace orvo::platform {

// The four ranges run in step with the X keysyms, so an offset is enough: 0x56 is 0x15 past 0x41
// and gives XK_a + 0x15, the letter v, and 0x87 gives F24. Letters map to the lower-case symbol,
// so a virtual key brings no Shift of its own. The other keys come from the table, and an unknown
// one gives NoSymbol.
KeySym detail::virtual_keysym(std::uint32_t vk) {
    if (vk >= 0x30 && vk <= 0x39)
        return XK_0 + (vk - 0x30);
    if (vk >= 0x41 && vk <= 0x5A)
        return XK_a + (vk - 0x41);
    if (vk >= 0x70 && vk <= 0x87)
        return XK_F1 + (vk - 0x70);
    if (vk >= 0x60 && vk <= 0x69)
        return XK_KP_0 + (vk - 0x60);
    static std::map<std::uint32_t, KeySym> const table = {
        {0x08, XK_BackSpace}, {0x09, XK_Tab},       {0x0D, XK_Return},      {0x10, XK_Shift_L},
        {0x11, XK_Control_L}, {0x12, XK_Alt_L},     {0x13, XK_Pause},       {0x14, XK_Caps_Lock},
        {0x1B, XK_Escape},    {0x20, XK_space},     {0x21, XK_Prior},       {0x22, XK_Next},
        {0x23, XK_End},       {0x24, XK_Home},      {0x25, XK_Left},        {0x26, XK_Up},
        {0x27, XK_Right},     {0x28, XK_Down},      {0x2C, XK_Print},       {0x2D, XK_Insert},
        {0x2E, XK_Delete},    {0x5B, XK_Super_L},   {0x5C, XK_Super_R},     {0x5D, XK_Menu},
        {0x90, XK_Num_Lock},  {0x91, XK_Scroll_Lock}, {0xA0, XK_Shift_L},   {0xA1, XK_Shift_R},
        {0xA2, XK_Control_L}, {0xA3, XK_Control_R}, {0xA4, XK_Alt_L},       {0xA5, XK_Alt_R},
        {0xAD, 0x1008FF12},   {0xAE, 0x1008FF11},   {0xAF, 0x1008FF13},     {0xB0, 0x1008FF17},
        {0xB1, 0x1008FF16},   {0xB2, 0x1008FF15},   {0xB3, 0x1008FF14},
        {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},  {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},
        {0x6F, XK_KP_Divide}, {0xBA, XK_semicolon}, {0xBB, XK_equal},       {0xBC, XK_comma},
        {0xBD, XK_minus},     {0xBE, XK_period},    {0xBF, XK_slash},       {0xC0, XK_grave},
        {0xDB, XK_bracketleft}, {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
    };
    auto found = table.find(vk);
    return found == table.end() ? NoSymbol : found->second;
}

namespace {

using detail::virtual_keysym;

// Latin-1 characters have keysyms equal to their code, so é is 0xE9. Others use X's Unicode form
// with 0x01000000 set: the euro sign U+20AC becomes 0x010020AC. The result is never NoSymbol.
KeySym character_keysym(std::uint32_t c) {
    if (c == '\n' || c == '\r')
        return XK_Return;
    if (c == '\t')
        return XK_Tab;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x01000000 | c;
}

// What this process holds down through XTest, so that a stop can release it whatever job pressed it.
struct Held {
    // Guards both sets. They are multisets because two connections may hold the same key, and each
    // press needs its own entry.
    std::mutex mutex;
    std::multiset<KeyCode> keys;
    std::multiset<unsigned> buttons;
};
Held& held() {
    static Held h;
    return h;
}

// X counts the middle button as 2 and the right one as 3, which differs from the order of the
// enum, so a cast would swap them.
unsigned button_number(Button b) {
    switch (b) {
    case Button::Left: return 1;
    case Button::Middle: return 2;
    case Button::Right: return 3;
    }
    return 1;
}

class XTestInput;

class XTestConnection final : public InputConnection {
public:
    explicit XTestConnection(Display* display, std::mutex& mutex) : display_(display), mutex_(mutex) {}
    ~XTestConnection() override {
        std::lock_guard lock(mutex_);
        for (KeyCode k : keys_)
            fake_key(k, false);
        for (unsigned b : buttons_)
            fake_button(b, false);
        XSync(display_, False);
        give_back_spares();
    }

    Result<void> button(Button b, bool down) override {
        std::lock_guard lock(mutex_);
        if (!fake_button(button_number(b), down))
            return AppError::message("the X server refused a button event");
        XSync(display_, False);
        return ok();
    }

    Result<void> wheel(std::int32_t vertical, std::int32_t horizontal) override {
        std::lock_guard lock(mutex_);
        // X has no wheel event; a notch is a press and release of button 4 (up), 5 (down), 6
        // (left) or 7 (right). A vertical amount of -3 clicks button 4 three times, and 0 sends
        // nothing.
        auto notches = [&](std::int32_t n, unsigned minus, unsigned plus) {
            unsigned b = n < 0 ? minus : plus;
            // Widened to 64 bits because the absolute value of the smallest 32-bit number does not
            // fit in 32 bits.
            for (std::int64_t i = 0; i < std::abs(std::int64_t(n)); ++i)
                if (!fake_button(b, true) || !fake_button(b, false))
                    return false;
            return true;
        };
        // A refused vertical notch skips the horizontal part; notches sent before it stay sent.
        bool done = notches(vertical, 4, 5) && notches(horizontal, 6, 7);
        XSync(display_, False);
        if (!done)
            return AppError::message("the X server refused a wheel event");
        return ok();
    }

    Result<void> key(Key key, KeyDirection direction) override {
        std::lock_guard lock(mutex_);
        // The kind matters for the same number: 0x41 as a virtual key is the plain A key, while as
        // a character it is a capital A and is typed with Shift where the layout needs it.
        KeySym sym = key.kind == Key::Kind::Virtual ? virtual_keysym(key.code) : character_keysym(key.code);
        // Only virtual keys can end here, since character_keysym() always gives a symbol.
        if (sym == NoSymbol)
            return AppError::message("no key for this name on X11");
        return send_keysym(sym, direction);
    }

    Result<void> text(std::u32string_view text) override {
        // Held for the whole text, so that input from other connections cannot land between its
        // characters.
        std::lock_guard lock(mutex_);
        // Stops at the first character that fails; those before it have already been typed.
        for (char32_t c : text)
            if (auto sent = send_keysym(character_keysym(static_cast<std::uint32_t>(c)), KeyDirection::Click); !sent)
                return sent;
        return ok();
    }

private:
    bool fake_key(KeyCode code, bool down) {
        // CurrentTime is 0, and XTest reads this argument as a delay, so the event goes out at
        // once.
        bool sent = XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) != 0;
        // A refused event changes no records, so the sets list only presses that were handed to
        // the server.
        if (sent) {
            std::lock_guard lock(held().mutex);
            if (down)
                held().keys.insert(code);
            else if (auto f = held().keys.find(code); f != held().keys.end())
                held().keys.erase(f);
            if (down)
                keys_.insert(code);
            else if (auto f = keys_.find(code); f != keys_.end())
                keys_.erase(f);
        }
        return sent;
    }
    bool fake_button(unsigned b, bool down) {
        bool sent = XTestFakeButtonEvent(display_, b, down ? True : False, CurrentTime) != 0;
        // Wheel buttons 4 to 7 are left out: they are clicked, never held, so there is nothing to
        // release later.
        if (sent && b <= 3) {
            std::lock_guard lock(held().mutex);
            if (down)
                held().buttons.insert(b);
            else if (auto f = held().buttons.find(b); f != held().buttons.end())
                held().buttons.erase(f);
            if (down)
                buttons_.insert(b);
            else if (auto f = buttons_.find(b); f != buttons_.end())
                buttons_.erase(f);
        }
        return sent;
    }

    // Which column of the keycode's mapping holds the keysym: 0 plain, 1 with Shift; -1 none.
    int column_of(KeyCode code, KeySym sym) {
        // Looks only at the first two levels of the first group, the ones reachable with no
        // modifier or with Shift alone. A symbol found only on a third level, such as one behind
        // AltGr, gives -1 and is typed through a spare keycode.
        for (int col = 0; col < 2; ++col)
            if (XkbKeycodeToKeysym(display_, code, 0, col) == sym)
                return col;
        return -1;
    }

    Result<void> send_keysym(KeySym sym, KeyDirection direction) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        int col = code ? column_of(code, sym) : -1;
        if (code && col >= 0) {
            KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
            // A release needs no Shift, because letting go of a key depends only on its keycode.
            // Clicking a capital A found in column 1 sends Shift down, key down, key up, Shift up.
            bool need_shift = col == 1 && shift && direction != KeyDirection::Release;
            bool done = true;
            if (need_shift)
                done = fake_key(shift, true);
            // Press runs only this step, Release only the next, and Click both. A refused step
            // stops the ones after it.
            if (done && direction != KeyDirection::Release)
                done = fake_key(code, true);
            if (done && direction != KeyDirection::Press)
                done = fake_key(code, false);
            // Runs even when the key itself was refused, so that Shift does not stay down. After a
            // Press, too, only the key remains held.
            if (need_shift)
                fake_key(shift, false);
            XSync(display_, False);
            if (!done)
                return AppError::message("the X server refused a key event");
            return ok();
        }
        return send_spare(sym, direction);
    }

    // A character the keyboard map lacks: borrow an unused keycode. The borrowed keycodes are used in turn and
    // a character typed again reuses its keycode, because a client reads a key event with the map it has when
    // it gets to the event: remapping one keycode for every character let a client that lagged behind read the
    // next character's symbol. They are given back when the connection closes.
    Result<void> send_spare(KeySym sym, KeyDirection direction) {
        if (spares_.empty())
            find_spares();
        // Still empty when each keycode has a symbol or the map could not be read; the next call
        // searches again.
        if (spares_.empty())
            return AppError::message("no free keycode to type this character");
        KeyCode code = 0;
        if (auto found = borrowed_.find(sym); found != borrowed_.end()) {
            code = found->second;
        } else {
            // Takes the spares in rotation: with eight of them, the ninth new character gets the
            // first keycode again.
            code = spares_[next_spare_++ % spares_.size()];
            // Forgets the symbol this keycode carried before. Otherwise typing that symbol again
            // would find the old entry and send the new character.
            std::erase_if(borrowed_, [&](auto const& entry) { return entry.second == code; });
            // The same symbol with and without Shift, so that a Shift held at that moment does not
            // change the character.
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(display_, code, 2, both, 1);
            XSync(display_, False);
            borrowed_[sym] = code;
            // Clients fetch the new map on the MappingNotify; give them a moment before the key arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        bool done = true;
        if (direction != KeyDirection::Release)
            done = fake_key(code, true);
        if (done && direction != KeyDirection::Press)
            done = fake_key(code, false);
        XSync(display_, False);
        if (!done)
            return AppError::message("the X server refused a key event");
        return ok();
    }

    // The keycodes without any symbol, from the top of the range, at most a handful.
    void find_spares() {
        int min = 0, max = 0;
        XDisplayKeycodes(display_, &min, &max);
        // The number of symbols per keycode, chosen by the server; the map below is one flat array
        // with that many entries for each keycode.
        int per = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!map)
            return;
        for (int code = max; code >= min && spares_.size() < 8; --code) {
            bool empty = true;
            // The array starts at the lowest keycode: with min 8 and 7 symbols per keycode, those
            // of keycode 250 start at (250 - 8) * 7 = 1694.
            for (int i = 0; i < per; ++i)
                empty = empty && map[(code - min) * per + i] == NoSymbol;
            if (empty)
                spares_.push_back(static_cast<KeyCode>(code));
        }
        XFree(map);
    }

    void give_back_spares() {
        // Skips the wait below for a connection that never needed a spare.
        if (borrowed_.empty())
            return;
        // Let clients read the last keys with the map they were typed under.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Mapping a keycode to NoSymbol leaves it empty again, so a later find_spares() can pick
        // it.
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (auto const& [sym, code] : borrowed_)
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        borrowed_.clear();
        XSync(display_, False);
    }

    Display* display_;
    // Belongs to the XTestInput that opened this connection, as does display_, so a connection
    // must not outlive it.
    std::mutex& mutex_;
    std::multiset<KeyCode> keys_;
    std::multiset<unsigned> buttons_;
    std::vector<KeyCode> spares_;
    std::map<KeySym, KeyCode> borrowed_;
    // Counts the borrowings so far; its remainder by the number of spares picks the next keycode.
    std::size_t next_spare_ = 0;
};

class XTestInput final : public Input {
public:
    explicit XTestInput(Display* display) : display_(display) {}
    ~XTestInput() override { XCloseDisplay(display_); }

    std::unique_ptr<InputConnection> open() override { return std::make_unique<XTestConnection>(display_, mutex_); }

    Result<void> set_pointer(Point p) override {
        std::lock_guard lock(mutex_);
        // Screen -1 means the screen the pointer is on now.
        if (!XTestFakeMotionEvent(display_, -1, p.x, p.y, CurrentTime))
            return AppError::message("the X server refused the pointer motion");
        XSync(display_, False);
        return ok();
    }

    std::optional<Point> pointer() override {
        std::lock_guard lock(mutex_);
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        // Fails when the pointer is on another screen than this root window, which is reported as
        // no position.
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;
        return Point{rx, ry};
    }

    std::vector<std::uint32_t> keys_down(std::vector<std::uint32_t> const& keys) override {
        std::lock_guard lock(mutex_);
        // One bit for each of the 256 keycodes: keycode 38 is bit 6 of byte 4.
        char map[32] = {};
        XQueryKeymap(display_, map);
        std::vector<std::uint32_t> out;
        // The answer keeps the order of the request. Virtual keys that share a symbol are reported
        // together: 0x10 and 0xA0 both stand for the left Shift.
        for (auto vk : keys) {
            KeySym sym = virtual_keysym(vk);
            KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
            if (code && (map[code / 8] & (1 << (code % 8))))
                out.push_back(vk);
        }
        return out;
    }

    void release_held() override {
        std::lock_guard lock(mutex_);
        std::multiset<KeyCode> keys;
        std::multiset<unsigned> buttons;
        {
            std::lock_guard h(held().mutex);
            // Takes the records out in one step, leaving them empty, so the events below are sent
            // directly and not through a connection's bookkeeping. The connections' own sets are
            // not touched.
            keys.swap(held().keys);
            buttons.swap(held().buttons);
        }
        for (KeyCode k : keys)
            XTestFakeKeyEvent(display_, k, False, CurrentTime);
        for (unsigned b : buttons)
            XTestFakeButtonEvent(display_, b, False, CurrentTime);
        XSync(display_, False);
    }

private:
    std::mutex mutex_;
    Display* display_;
};

}  // namespace

std::shared_ptr<Input> make_xtest_input() {
    // Comes before the display is opened, because Xlib gives a connection its locks at that point.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    // Without XTest no input can be sent, so the answer is null, as it is without a display.
    // Nothing owns the connection yet, so it is closed here.
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_shared<XTestInput>(display);
}

}  // namespace orvo::platform
