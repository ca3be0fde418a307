/*
 * Turns shortcut texts into passive key grabs on the root window and calls a handler when one is
 * pressed. add() parses the text, drops any earlier grab of the same id, asks the server for the
 * new one under an ErrorTrap and records it in grabs_. Key presses arrive on the same connection,
 * whose socket the GLib main loop watches, and on_events() matches them against grabs_. That map
 * is shared between the registering threads and the main loop, so mutex_ guards it.
 */
#include "platform/global_keys.h"

#include <map>
#include <optional>
#include <mutex>
#include <variant>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <glib-unix.h>
#include <glib.h>

#include <fmt/core.h>

#include "platform/detail/x11_keysyms.h"
#include "platform/key_names.h"

namespace orvo::platform {
namespace {

// One registered shortcut: the modifier mask without lock keys, the keycode, and the handler to
// call.
struct Grab {
    unsigned modifiers = 0;
    KeyCode code = 0;
    std::function<void()> pressed;
};

// The combination's modifiers and the one key beside them, each under the recorder's key names.
Result<Grab> parse_combo(Display* display, std::string_view combo) {
    Grab grab;
    std::optional<std::uint16_t> key;
    std::size_t start = 0;
    while (true) {
        auto end = combo.find('+', start);
        auto part = combo.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto parsed = parse_key(part);
        if (auto* reason = std::get_if<std::string>(&parsed))
            return AppError::message(*reason);
        auto vk = std::get<std::uint16_t>(parsed);
        // The cases are the virtual keys of Control, Alt, Shift and Super. Parts that parse to 17,
        // 18 and 86 give ControlMask | Mod1Mask and the key 86, which is V. A repeated modifier
        // sets the same bit again and changes nothing.
        switch (vk) {
        case 17: grab.modifiers |= ControlMask; break;
        case 18: grab.modifiers |= Mod1Mask; break;
        case 16: grab.modifiers |= ShiftMask; break;
        case 91: grab.modifiers |= Mod4Mask; break;
        default:
            if (key)
                return AppError::message("a shortcut takes one key besides its modifiers");
            key = vk;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (!key)
        return AppError::message("a shortcut needs a key besides its modifiers");
    KeySym sym = detail::virtual_keysym(*key);
    if (sym == NoSymbol)
        return AppError::message(fmt::format("\"{}\" has no key on this desktop", combo));
    // Grabs work on keycodes, not symbols, and 0 means that no key of the current keyboard map
    // carries the symbol. It must be refused, because XGrabKey() reads keycode 0 as AnyKey.
    grab.code = XKeysymToKeycode(display, sym);
    if (!grab.code)
        return AppError::message(fmt::format("\"{}\" has no key on this keyboard", combo));
    return grab;
}

// Lock keys must not defeat a grab, so each combination is grabbed with and without them.
constexpr unsigned lock_variants[] = {0u, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Xlib reports a refused request to the process's one error handler, whose default ends the process. The
// trap catches the errors of one connection for the span of a few requests and hands any other to the
// handler it replaced.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : lock_(mutex()) {
        // Settles the requests sent before the trap, so that their errors still go to the old
        // handler and are not blamed on the trapped ones.
        XSync(display, False);
        trapped_display() = display;
        first_error() = Success;
        previous() = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap() {
        XSetErrorHandler(previous());
        trapped_display() = nullptr;
    }
    // The first error of the requests since the trap was set; Success when there was none.
    int sync(Display* display) {
        // Errors arrive asynchronously. Without this round trip the requests could still be
        // unanswered when the result is read, or fail after the old handler is back.
        XSync(display, False);
        return first_error();
    }

private:
    // An Xlib error handler gets no user data, so the trap's state lives in statics. The lock held
    // for the trap's lifetime keeps two traps from overwriting it.
    static int handle(Display* display, XErrorEvent* error) {
        if (display == trapped_display()) {
            // Only the first error is kept, so errors from later clean-up requests cannot hide the
            // cause.
            if (first_error() == Success)
                first_error() = error->error_code;
            return 0;
        }
        return previous() ? previous()(display, error) : 0;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Display*& trapped_display() {
        static Display* d = nullptr;
        return d;
    }
    static int& first_error() {
        static int e = Success;
        return e;
    }
    static XErrorHandler& previous() {
        static XErrorHandler h = nullptr;
        return h;
    }
    std::lock_guard<std::mutex> lock_;
};

class X11GlobalKeys final : public GlobalKeys {
public:
    explicit X11GlobalKeys(Display* display) : display_(display) {
        // Attaches to the default main context, so on_events() and the handlers run on the thread
        // that iterates it.
        watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11GlobalKeys::on_events, this);
    }
    ~X11GlobalKeys() override {
        // The watch goes first, so that no callback can use the closed display. Closing the
        // connection makes the server drop its grabs.
        g_source_remove(watch_);
        XCloseDisplay(display_);
    }

    // Only parses and looks up the key; a combination that another program holds passes here and
    // is refused by add().
    Result<void> check(std::string_view combo) override {
        TRY(parse_combo(display_, combo));
        return ok();
    }

    Result<void> add(std::string const& id, std::string_view combo, std::function<void()> pressed) override {
        auto grab = TRY(parse_combo(display_, combo));
        grab.pressed = std::move(pressed);
        // Must come before the lock below, because remove() takes the same non-recursive mutex.
        // The old grab is given up before the new one is tried.
        remove(id);
        std::lock_guard lock(mutex_);
        int error = Success;
        {
            ErrorTrap trap(display_);
            // The server compares modifiers exactly, hence four grabs. Ctrl+Alt is 4 | 8 = 12, so
            // the masks are 12, 14 with Caps Lock, 28 with Mod2 and 30 with both.
            for (unsigned extra : lock_variants)
                XGrabKey(display_, grab.code, grab.modifiers | extra, DefaultRootWindow(display_), False,
                         GrabModeAsync, GrabModeAsync);
            error = trap.sync(display_);
            if (error != Success) {
                // Another client holds at least one variant: give back the ones that were taken.
                for (unsigned extra : lock_variants)
                    XUngrabKey(display_, grab.code, grab.modifiers | extra, DefaultRootWindow(display_));
                // Brings in any errors of the ungrab requests while the trap is still set; the
                // grab's error is already saved.
                trap.sync(display_);
            }
        }
        if (error == BadAccess)
            return AppError::message(fmt::format("{} is already grabbed by another program", combo));
        if (error != Success)
            return AppError::message(fmt::format("the X server refused {} (error {})", combo, error));
        grabs_[id] = std::move(grab);
        return ok();
    }

    void remove(std::string const& id) override {
        std::lock_guard lock(mutex_);
        auto found = grabs_.find(id);
        // An unknown id is no error; add() relies on this for a first registration.
        if (found == grabs_.end())
            return;
        for (unsigned extra : lock_variants)
            XUngrabKey(display_, found->second.code, found->second.modifiers | extra, DefaultRootWindow(display_));
        XSync(display_, False);
        grabs_.erase(found);
    }

private:
    static gboolean on_events(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<X11GlobalKeys*>(data);
        // Drains the whole queue, because events Xlib has already read no longer make the socket
        // readable.
        while (XPending(self->display_)) {
            XEvent event;
            XNextEvent(self->display_, &event);
            if (event.type != KeyPress)
                continue;
            // Drops the lock and button bits so that the state compares with the stored mask:
            // Ctrl+Alt with Mod2 arrives as 28 and becomes 12.
            unsigned mods = event.xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
            std::vector<std::function<void()>> fired;
            {
                std::lock_guard lock(self->mutex_);
                // The handlers are copied, so they stay valid even if one of them removes its own
                // shortcut.
                for (auto const& [id, grab] : self->grabs_)
                    if (grab.code == event.xkey.keycode && grab.modifiers == mods && grab.pressed)
                        fired.push_back(grab.pressed);
            }
            // Outside the lock: a handler may register or remove shortcuts.
            for (auto const& f : fired)
                f();
        }
        return G_SOURCE_CONTINUE;
    }

    Display* display_;
    guint watch_ = 0;
    std::mutex mutex_;  // over grabs_: shortcuts are registered from the blocking pool
    std::map<std::string, Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalKeys> open_x11_global_keys() {
    Display* display = XOpenDisplay(nullptr);
    // Without a reachable X display the caller gets null and has to check for it.
    if (!display)
        return nullptr;
    return std::make_unique<X11GlobalKeys>(display);
}

}  // namespace orvo::platform
