#include "support/private_desktop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>

#include "support/processes.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// Runs `args` in a child that first closes `close_fd` (when given).
pid_t spawn(std::vector<std::string> args, int close_fd = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (close_fd >= 0) ::close(close_fd);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Openbox names itself on the root (_NET_SUPPORTING_WM_CHECK) early in its start-up, before its event loop
// runs. A map request that reaches it in that gap is read off the connection but not handled until some
// later event wakes the loop, so a test's windows would stay unmanaged (unmapped and unframed) for as long
// as nothing else happens on the display. Only the running loop answers a frame-extents request, so once
// one is answered, windows mapped afterwards are taken as they come. A request that lands in the gap is
// itself left unread; the next one wakes the loop, hence one request every 100 ms.
bool wait_for_window_manager(Display* d) {
    Window root = DefaultRootWindow(d);
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool named = eventually(
        [&] {
            Atom type;
            int format;
            unsigned long count = 0, after;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, root, check, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
            if (data)
                XFree(data);
            return count > 0;
        },
        10s, 20ms);
    if (!named)
        return false;
    Window probe = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, probe, PropertyChangeMask);
    Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        XEvent ask{};
        ask.xclient.type = ClientMessage;
        ask.xclient.window = probe;
        ask.xclient.message_type = request;
        ask.xclient.format = 32;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
        XFlush(d);
        answered = eventually(
            [&] {
                while (!answered && XPending(d)) {
                    XEvent e;
                    XNextEvent(d, &e);
                    answered = e.type == PropertyNotify && e.xproperty.window == probe && e.xproperty.atom == extents;
                }
                return answered;
            },
            100ms);
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    return answered;
}

}  // namespace

PrivateDesktop::PrivateDesktop(std::string const& screen) {
    int fd[2];
    if (::pipe(fd) != 0) {
        error_ = "no pipe for Xvfb's display number";
        return;
    }
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fd[1]), "-screen", "0", screen, "-nolisten", "tcp"}, fd[0]);
    ::close(fd[1]);
    // The number comes with a line feed, which may arrive in a read of its own.
    std::string number;
    for (char c = 0; ::read(fd[0], &c, 1) == 1 && c != '\n';)
        number += c;
    ::close(fd[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    Display* d = nullptr;
    eventually([&] { return (d = XOpenDisplay(nullptr)) != nullptr; }, 5s, 20ms);
    if (!d) {
        error_ = "no connection to " + display_;
        return;
    }
    manager_ = spawn({"openbox", "--sm-disable"});
    bool managed = wait_for_window_manager(d);
    XCloseDisplay(d);
    if (!managed)
        error_ = "openbox did not start";
}

PrivateDesktop::~PrivateDesktop() {
    stop(manager_);
    stop(xvfb_);
}

}  // namespace orvo::test
