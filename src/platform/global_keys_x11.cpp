#include "platform/global_keys.h"

#include <map>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <glib-unix.h>
#include <glib.h>

namespace orvo::platform {
namespace {

struct Grab {
    unsigned modifiers = 0;
    KeyCode code = 0;
    std::function<void()> pressed;
};

Result<Grab> parse_combo(Display* display, std::string_view combo) {
    Grab grab;
    std::string key;
    std::size_t start = 0;
    while (start <= combo.size()) {
        auto end = combo.find('+', start);
        auto part = std::string(combo.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            key = part;
            break;
        }
        if (part == "Ctrl") grab.modifiers |= ControlMask;
        else if (part == "Alt") grab.modifiers |= Mod1Mask;
        else if (part == "Shift") grab.modifiers |= ShiftMask;
        else if (part == "Super") grab.modifiers |= Mod4Mask;
        else return AppError::message("unknown modifier " + part);
        start = end + 1;
    }
    KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol && key.size() == 1)
        sym = XStringToKeysym(std::string(1, static_cast<char>(std::tolower(key[0]))).c_str());
    if (sym == NoSymbol)
        return AppError::message("unknown key " + key);
    grab.code = XKeysymToKeycode(display, sym);
    if (!grab.code)
        return AppError::message("no key code for " + key);
    return grab;
}

class X11GlobalKeys final : public GlobalKeys {
public:
    explicit X11GlobalKeys(Display* display) : display_(display) {
        watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11GlobalKeys::on_events, this);
    }
    ~X11GlobalKeys() override {
        g_source_remove(watch_);
        XCloseDisplay(display_);
    }

    Result<void> check(std::string_view combo) override {
        TRY(parse_combo(display_, combo));
        return ok();
    }

    Result<void> add(std::string const& id, std::string_view combo, std::function<void()> pressed) override {
        auto grab = TRY(parse_combo(display_, combo));
        grab.pressed = std::move(pressed);
        remove(id);
        // Lock keys must not defeat the grab, so each combination is grabbed with and without them.
        for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(display_, grab.code, grab.modifiers | extra, DefaultRootWindow(display_), False, GrabModeAsync,
                     GrabModeAsync);
        XSync(display_, False);
        grabs_[id] = std::move(grab);
        return ok();
    }

    void remove(std::string const& id) override {
        auto found = grabs_.find(id);
        if (found == grabs_.end())
            return;
        for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XUngrabKey(display_, found->second.code, found->second.modifiers | extra, DefaultRootWindow(display_));
        XSync(display_, False);
        grabs_.erase(found);
    }

private:
    static gboolean on_events(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<X11GlobalKeys*>(data);
        while (XPending(self->display_)) {
            XEvent event;
            XNextEvent(self->display_, &event);
            if (event.type != KeyPress)
                continue;
            unsigned mods = event.xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
            for (auto const& [id, grab] : self->grabs_)
                if (grab.code == event.xkey.keycode && grab.modifiers == mods && grab.pressed)
                    grab.pressed();
        }
        return G_SOURCE_CONTINUE;
    }

    Display* display_;
    guint watch_ = 0;
    std::map<std::string, Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalKeys> open_x11_global_keys() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_unique<X11GlobalKeys>(display);
}

}  // namespace orvo::platform
