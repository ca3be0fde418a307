// A small X11 program for the desktop-control tests: it opens the windows named on its command line and
// prints every key and button event it receives, with the server's timestamps, one line each.
//   x11_fixture --window title=Editor,pid=123,type=utility,transient=0,desktop=1,minimized=1,x=0,y=0,w=200,h=100,color=ff0000
// prints "ready <window id>..." once every window is managed and mapped (or "unsettled ..." when that does
// not happen within 8 s), then "press <keysym hex> <time>",
// "release <keysym hex> <time>", "button <n> <x> <y> <time>" (window-relative) and "focus <index>".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct WindowSpec {
    std::map<std::string, std::string> values;
    std::string get(std::string const& key, std::string fallback = "") const {
        auto f = values.find(key);
        return f == values.end() ? fallback : f->second;
    }
    long number(std::string const& key, long fallback) const {
        auto v = get(key);
        return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 0);
    }
};

WindowSpec parse(std::string const& text) {
    WindowSpec s;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto eq = item.find('=');
        if (eq != std::string::npos)
            s.values[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return s;
}

void set_cardinal(Display* d, Window w, char const* name, Atom type, unsigned long value) {
    XChangeProperty(d, w, XInternAtom(d, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<WindowSpec> windows_wanted;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--window")
            windows_wanted.push_back(parse(argv[i + 1]));
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(d);
    std::vector<Window> windows;
    for (auto const& s : windows_wanted) {
        auto color = std::strtoul(s.get("color", "808080").c_str(), nullptr, 16);
        Window w = XCreateSimpleWindow(d, root, int(s.number("x", 0)), int(s.number("y", 0)),
                                       unsigned(s.number("w", 200)), unsigned(s.number("h", 150)), 0, 0, color);
        auto title = s.get("title", "Fixture");
        XStoreName(d, w, title.c_str());
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<unsigned char const*>(title.data()), int(title.size()));
        set_cardinal(d, w, "_NET_WM_PID", XA_CARDINAL, static_cast<unsigned long>(s.number("pid", getpid())));
        auto type = s.get("type", "normal");
        for (auto& c : type)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        set_cardinal(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                     XInternAtom(d, ("_NET_WM_WINDOW_TYPE_" + type).c_str(), False));
        if (auto t = s.number("transient", -1); t >= 0 && std::size_t(t) < windows.size())
            XSetTransientForHint(d, w, windows[std::size_t(t)]);
        if (auto desk = s.number("desktop", -1); desk >= 0)
            set_cardinal(d, w, "_NET_WM_DESKTOP", XA_CARDINAL, static_cast<unsigned long>(desk));
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = s.number("minimized", 0) ? IconicState : NormalState;
        XSetWMHints(d, w, &hints);
        XSizeHints size{};
        size.flags = USPosition | PPosition | USSize;
        size.x = int(s.number("x", 0));
        size.y = int(s.number("y", 0));
        XSetWMNormalHints(d, w, &size);
        XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | FocusChangeMask |
                               StructureNotifyMask | PropertyChangeMask);
        XMapWindow(d, w);
        windows.push_back(w);
    }
    XSync(d, False);
    // "ready" only once the window manager has taken every window (it lists it in _NET_CLIENT_LIST) and has
    // mapped the ones it shows (neither minimized nor on another desktop): on a loaded machine that can take
    // far longer than any fixed pause.
    Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    auto managed = [&](std::size_t i) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, root, client_list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data);
        bool listed = false;
        if (data && format == 32)
            for (unsigned long k = 0; k < count; ++k)
                listed = listed || reinterpret_cast<unsigned long*>(data)[k] == windows[i];
        if (data)
            XFree(data);
        return listed;
    };
    auto shown = [&](std::size_t i) {
        return !windows_wanted[i].number("minimized", 0) && windows_wanted[i].number("desktop", 0) == 0;
    };
    // Focus can arrive while the window manager is still settling; every event is reported, before "ready" too.
    auto report = [&](XEvent& e) {
        if (e.type == KeyPress || e.type == KeyRelease) {
            KeySym sym = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
            if (sym == NoSymbol)
                sym = XLookupKeysym(&e.xkey, 0);
            std::printf("%s %lx %lu\n", e.type == KeyPress ? "press" : "release", sym, e.xkey.time);
        } else if (e.type == ButtonPress) {
            std::printf("button %u %d %d %lu\n", e.xbutton.button, e.xbutton.x, e.xbutton.y, e.xbutton.time);
        } else if (e.type == FocusIn) {
            for (std::size_t i = 0; i < windows.size(); ++i)
                if (windows[i] == e.xfocus.window)
                    std::printf("focus %zu\n", i);
        } else if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
        }
        std::fflush(stdout);
    };
    std::vector<bool> mapped(windows.size(), false);
    auto settled = [&] {
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (!managed(i) || (shown(i) && !mapped[i]))
                return false;
        return true;
    };
    for (int waited_ms = 0; !settled() && waited_ms < 8000;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify)
                for (std::size_t i = 0; i < windows.size(); ++i)
                    if (windows[i] == e.xmap.window)
                        mapped[i] = true;
            report(e);
        }
        if (!settled()) {
            usleep(10000);
            waited_ms += 10;
        }
    }
    // A desktop that never settles is a broken test set-up: say so, instead of letting the test act on windows
    // that the window manager does not know.
    if (!settled()) {
        std::printf("unsettled");
        for (std::size_t i = 0; i < windows.size(); ++i)
            std::printf(" %zu:%s%s", i, managed(i) ? "managed" : "unmanaged", mapped[i] ? ",mapped" : "");
    } else {
        std::printf("ready");
        for (auto w : windows)
            std::printf(" %lu", w);
    }
    std::printf("\n");
    std::fflush(stdout);
    while (true) {
        XEvent e;
        XNextEvent(d, &e);
        report(e);
    }
}
