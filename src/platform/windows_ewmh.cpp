/*
 * Lists, finds, raises and places top-level windows by talking to an EWMH window manager over one
 * X connection. State is read from properties of the root window and of the client windows, and
 * describe() gathers it into a TopWindow; changes go out as direct X requests or as client
 * messages to the root window. One mutex guards the connection: the public methods that use it
 * take the lock, while the private helpers expect it to be held already. A window can vanish
 * between two calls, so property and attribute reads ignore X errors and report that nothing was
 * found.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11_desktop.h"

namespace orvo::platform {
namespace {

class EwmhWindows final : public DesktopWindows {
public:
    // Takes ownership of `display`, which must not be null; the destructor closes it.
    explicit EwmhWindows(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}
    ~EwmhWindows() override { XCloseDisplay(display_); }

    Result<std::vector<TopWindow>> list() override {
        std::lock_guard lock(mutex_);
        return list_locked();
    }

    std::optional<WindowId> active() override {
        std::lock_guard lock(mutex_);
        auto w = cardinals(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // Window id 0 is X's None: the property exists, but no window is active.
        if (w.empty() || w[0] == 0)
            return std::nullopt;
        return w[0];
    }

    std::optional<TopWindow> window_at(Point p) override {
        std::lock_guard lock(mutex_);
        auto all = list_locked();
        if (!all)
            return std::nullopt;
        // _NET_CLIENT_LIST_STACKING runs from bottom to top, so the reverse walk meets the topmost
        // window first. Right and bottom edges are exclusive: a frame at x 100 with width 200
        // covers 100 to 299.
        for (auto it = all->rbegin(); it != all->rend(); ++it) {
            auto const& f = it->frame;
            if (it->visible && !it->minimized && !it->other_desktop && p.x >= f.x && p.x < f.x + f.width &&
                p.y >= f.y && p.y < f.y + f.height)
                return *it;
        }
        return std::nullopt;
    }

    std::optional<TopWindow> find(WindowId id) override {
        std::lock_guard lock(mutex_);
        XWindowAttributes attrs;
        // The existence check has to come first, since describe() returns a TopWindow even for a
        // window that is gone.
        if (!attributes(id, attrs))
            return std::nullopt;
        return describe(id, current_desktop());
    }

    std::string process_name(std::uint32_t pid) override {
        if (pid == 0)
            return "";
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && !exe.filename().empty())
            return exe.filename().string();
        // The exe link usually can't be read for another user's process. The comm name can, but
        // the kernel cuts it to 15 characters.
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }

    Result<void> restore(WindowId id) override {
        std::lock_guard lock(mutex_);
        // Mapping an iconic window asks the window manager to bring it back (ICCCM 4.1.4).
        XMapRaised(display_, id);
        // Sends the buffered request and waits until the server has processed it. It doesn't wait
        // for the window manager, so success here doesn't mean that the window is on screen yet.
        XSync(display_, False);
        return ok();
    }

    bool activate(WindowId id) override {
        {
            // The lock must end with this block: active() below takes the same mutex, which is not
            // recursive.
            std::lock_guard lock(mutex_);
            send_client_message(id, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0});
            XRaiseWindow(display_, id);
            XSync(display_, False);
        }
        // The window manager acts on the message in its own time and may decline it. 40 polls 25
        // ms apart allow it about one second before the answer is false.
        for (int i = 0; i < 40; ++i) {
            if (active() == id)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    Result<void> place(WindowId id, ScreenRect f, bool keep_above) override {
        std::lock_guard lock(mutex_);
        // X refuses a width or height of 0, and a negative one would turn into a huge unsigned
        // number, so both are raised to at least 1.
        XMoveResizeWindow(display_, id, f.x, f.y, static_cast<unsigned>(std::max(1, f.width)),
                          static_cast<unsigned>(std::max(1, f.height)));
        // The leading 1 is EWMH's "add" action. Without `keep_above` nothing is sent, so a window
        // that is already kept above stays so.
        if (keep_above)
            send_client_message(id, "_NET_WM_STATE", {1, static_cast<long>(atom("_NET_WM_STATE_ABOVE")), 0, 1, 0});
        XSync(display_, False);
        return ok();
    }

private:
    Atom atom(char const* name) { return XInternAtom(display_, name, False); }

    // Xlib's default handler ends the process on an error such as BadWindow, which a window closed
    // at the wrong moment would cause.
    static int ignore_errors(Display*, XErrorEvent*) { return 0; }

    bool attributes(Window w, XWindowAttributes& attrs) {
        auto previous = XSetErrorHandler(&ignore_errors);
        Status s = XGetWindowAttributes(display_, w, &attrs);
        // Brings in errors of requests still under way while the ignoring handler is installed;
        // after the next line they would reach the previous one.
        XSync(display_, False);
        XSetErrorHandler(previous);
        return s != 0;
    }

    // Reads a property made of 32-bit items, at most 4096 of them. A missing property, another
    // type and a vanished window all give an empty vector, so callers can't tell these apart.
    std::vector<unsigned long> cardinals(Window w, char const* name, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        auto previous = XSetErrorHandler(&ignore_errors);
        int status = XGetWindowProperty(display_, w, atom(name), 0, 4096, False, type, &actual, &format, &count,
                                        &after, &data);
        XSetErrorHandler(previous);
        std::vector<unsigned long> out;
        if (status == Success && data && format == 32) {
            // Xlib hands out format 32 items as C longs, which take 8 bytes each on 64-bit Linux;
            // reading them as 32-bit integers would give wrong values.
            auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return out;
    }

    std::string text_property(Window w) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        auto previous = XSetErrorHandler(&ignore_errors);
        int status = XGetWindowProperty(display_, w, atom("_NET_WM_NAME"), 0, 4096, False, atom("UTF8_STRING"),
                                        &actual, &format, &count, &after, &data);
        std::string out;
        if (status == Success && data && format == 8)
            out.assign(reinterpret_cast<char*>(data), count);
        if (data)
            XFree(data);
        // Older clients set only WM_NAME, which XFetchName reads. The ignoring handler stays
        // installed until this second read is done.
        if (out.empty()) {
            char* name = nullptr;
            if (XFetchName(display_, w, &name) && name) {
                out = name;
                XFree(name);
            }
        }
        XSetErrorHandler(previous);
        return out;
    }

    long current_desktop() {
        auto d = cardinals(root_, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
        // -1 stands for an unknown desktop and makes describe() skip the comparison with the
        // window's own.
        return d.empty() ? -1 : static_cast<long>(d[0]);
    }

    TopWindow describe(Window w, long desktop) {
        TopWindow t;
        t.id = w;
        t.title = text_property(w);
        if (auto pid = cardinals(w, "_NET_WM_PID", XA_CARDINAL); !pid.empty())
            t.pid = static_cast<std::uint32_t>(pid[0]);
        // Zeroed so that map_state reads as unmapped if the attributes can't be fetched.
        XWindowAttributes attrs{};
        if (attributes(w, attrs)) {
            int x = 0, y = 0;
            Window child = 0;
            // The x and y in the attributes are relative to the parent, which is often the window
            // manager's frame, so the client's origin is translated to root coordinates instead.
            XTranslateCoordinates(display_, w, root_, 0, 0, &x, &y, &child);
            t.frame = {x, y, attrs.width, attrs.height};
        }
        auto states = cardinals(w, "_NET_WM_STATE", XA_ATOM);
        auto has_state = [&](char const* name) {
            return std::find(states.begin(), states.end(), atom(name)) != states.end();
        };
        auto wm_state = cardinals(w, "WM_STATE", atom("WM_STATE"));
        t.minimized = has_state("_NET_WM_STATE_HIDDEN") || (!wm_state.empty() && wm_state[0] == IconicState);
        // A minimized window is unmapped yet still counts as visible here, which is why
        // window_at() tests `minimized` separately.
        t.visible = attrs.map_state == IsViewable || t.minimized;
        Window owner = 0;
        t.has_owner = XGetTransientForHint(display_, w, &owner) && owner != 0;
        static char const* const helpers[] = {
            "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_DOCK",         "_NET_WM_WINDOW_TYPE_DESKTOP",
            "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",         "_NET_WM_WINDOW_TYPE_SPLASH",
            "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
            "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_COMBO",     "_NET_WM_WINDOW_TYPE_DND"};
        for (auto type : cardinals(w, "_NET_WM_WINDOW_TYPE", XA_ATOM))
            for (auto const* h : helpers)
                t.auxiliary = t.auxiliary || type == atom(h);
        t.auxiliary = t.auxiliary || has_state("_NET_WM_STATE_SKIP_TASKBAR");
        if (auto d = cardinals(w, "_NET_WM_DESKTOP", XA_CARDINAL); !d.empty() && desktop >= 0)
            t.other_desktop = d[0] != 0xFFFFFFFFul && static_cast<long>(d[0]) != desktop;
        return t;
    }

    Result<std::vector<TopWindow>> list_locked() {
        auto ids = cardinals(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        if (ids.empty())
            ids = cardinals(root_, "_NET_CLIENT_LIST", XA_WINDOW);
        // An empty client list alone is valid, as no window may be open. Only when _NET_SUPPORTED
        // is missing too is there no EWMH window manager to ask.
        if (ids.empty() && cardinals(root_, "_NET_SUPPORTED", XA_ATOM).empty())
            return AppError::message("no EWMH window manager is running");
        long desktop = current_desktop();
        std::vector<TopWindow> out;
        for (auto id : ids)
            out.push_back(describe(id, desktop));
        return out;
    }

    void send_client_message(Window w, char const* type, std::array<long, 5> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        for (int i = 0; i < 5; ++i)
            e.xclient.data.l[i] = data[i];
        // EWMH requests go to the root window with these two masks, which is how the window
        // manager gets to see them; `w` only names the window they concern.
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }

    std::mutex mutex_;
    Display* display_;
    Window root_;
};

}  // namespace

std::shared_ptr<DesktopWindows> make_ewmh_windows() {
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_shared<EwmhWindows>(display);
}

}  // namespace orvo::platform
