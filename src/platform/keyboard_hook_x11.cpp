// The shortcut hook on X11. Every key event is seen as an XInput2 raw event; the keys that may belong
// to a shortcut carry synchronous passive grabs, so that their presses wait for the hook's answer: passed
// on (replayed to the focused window) or swallowed. A swallowed press keeps the keyboard grabbed until that
// key is up, so the keys that follow (and the releases of a chord) come to the hook too; before any replay
// the grab is given back, so that held-back keys reach their window as XTest replays, in order. Recording
// takes the whole keyboard with a core grab.
#include "platform/keyboard_hook.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/detail/x11_keysyms.h"

namespace orvo::platform {
namespace {

using Steady = std::chrono::steady_clock;

struct DisplayClose {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

class X11KeyboardHook final : public KeyboardHook {
public:
    X11KeyboardHook(DisplayPtr control, InjectedSource injected) : control_(std::move(control)), injected_(injected) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        build_maps(control_.get());
    }
    ~X11KeyboardHook() override {
        if (wake_ >= 0) ::close(wake_);
    }

    Result<void> run(Callbacks callbacks) override {
        DisplayPtr events(XOpenDisplay(nullptr));
        if (!events)
            return AppError::message("the display cannot be opened");
        Display* d = events.get();
        events_ = d;
        hook_thread_ = std::this_thread::get_id();
        int opcode = 0, event_base = 0, error_base = 0, major = 2, minor = 2;
        if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base) ||
            XIQueryVersion(d, &major, &minor) != Success)
            return AppError::message("the X server has no XInput 2");
        xtest_keyboards_ = find_xtest_keyboards(d);
        master_keyboard_ = find_master_keyboard(d);
        Window root = DefaultRootWindow(d);
        unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllDevices, sizeof mask_bits, mask_bits};
        XISetMask(mask_bits, XI_RawKeyPress);
        XISetMask(mask_bits, XI_RawKeyRelease);
        XISelectEvents(d, root, &mask, 1);
        XSync(d, False);
        while (!stopped_) {
            apply_pending(d);
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
            int timeout = -1;
            if (timer_due_) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*timer_due_ - Steady::now()).count();
                timeout = left < 0 ? 0 : static_cast<int>(left);
            }
            if (!XPending(d) && ::poll(fds, 2, timeout) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN) {
                std::uint64_t n = 0;
                (void)!::read(wake_, &n, sizeof n);
            }
            if (timer_due_ && Steady::now() >= *timer_due_) {
                timer_due_.reset();
                if (callbacks.timer) callbacks.timer();
            }
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == GenericEvent && ev.xcookie.extension == opcode && XGetEventData(d, &ev.xcookie)) {
                    handle(d, ev.xcookie, callbacks);
                    XFreeEventData(d, &ev.xcookie);
                }
            }
        }
        return ok();
    }

    void stop() override {
        stopped_ = true;
        poke();
    }

    void arm_timer(std::uint64_t delay_ms) override { timer_due_ = Steady::now() + std::chrono::milliseconds(delay_ms); }

    void replay(std::uint16_t vk, bool down) override {
        // A replay must reach the focused window, not the grab a swallowed key keeps.
        if (std::this_thread::get_id() == hook_thread_)
            release_grab();
        std::lock_guard lock(control_mutex_);
        auto code = keycode_of(vk);
        if (!code)
            return;
        {
            std::lock_guard own(own_mutex_);
            own_replays_.push_back({code, down});
        }
        XTestFakeKeyEvent(control_.get(), code, down ? True : False, CurrentTime);
        XFlush(control_.get());
    }

    bool is_down(std::uint16_t vk) override {
        std::lock_guard lock(control_mutex_);
        auto code = keycode_of(vk);
        if (!code)
            return false;
        char keys[32] = {};
        XQueryKeymap(control_.get(), keys);
        return (keys[code / 8] >> (code % 8)) & 1;
    }

    void watch_keys(std::vector<std::uint16_t> const& vks) override {
        std::set<int> codes;
        {
            std::lock_guard lock(control_mutex_);
            for (auto vk : vks)
                if (auto code = keycode_of(vk)) codes.insert(code);
        }
        {
            std::lock_guard lock(pending_mutex_);
            pending_grabs_ = std::move(codes);
        }
        poke();
    }

    void set_recording(bool on) override {
        {
            std::lock_guard lock(pending_mutex_);
            pending_recording_ = on;
        }
        poke();
    }

private:
    void release_grab() {
        if (!grab_active_ || !events_)
            return;
        XIUngrabDevice(events_, master_keyboard_, CurrentTime);
        XSync(events_, False);
        grab_active_ = false;
    }

    void poke() {
        std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }

    void build_maps(Display* d) {
        int min = 0, max = 0;
        XDisplayKeycodes(d, &min, &max);
        for (std::uint32_t vk = 1; vk < 255; ++vk) {
            auto sym = detail::virtual_keysym(vk);
            if (sym == NoSymbol)
                continue;
            if (KeyCode code = XKeysymToKeycode(d, sym)) {
                vk_to_code_[vk] = code;
                // A physical key reports its own variant; the left one where two share a keycode.
                code_to_vk_.emplace(code, static_cast<std::uint16_t>(vk));
            }
        }
    }

    int keycode_of(std::uint16_t vk) const {
        auto found = vk_to_code_.find(vk);
        return found == vk_to_code_.end() ? 0 : found->second;
    }
    std::optional<std::uint16_t> vk_of(int code) const {
        auto found = code_to_vk_.find(code);
        if (found == code_to_vk_.end()) return std::nullopt;
        return found->second;
    }

    // Every master keyboard has an XTest keyboard of its own; all of them are synthetic.
    static std::set<int> find_xtest_keyboards(Display* d) {
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
        std::set<int> ids;
        for (int i = 0; i < count; ++i)
            if (info[i].use == XISlaveKeyboard && std::string(info[i].name).find("XTEST") != std::string::npos)
                ids.insert(info[i].deviceid);
        XIFreeDeviceInfo(info);
        return ids;
    }
    static int find_master_keyboard(Display* d) {
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(d, XIAllMasterDevices, &count);
        int id = 3;
        for (int i = 0; i < count; ++i)
            if (info[i].use == XIMasterKeyboard) id = info[i].deviceid;
        XIFreeDeviceInfo(info);
        return id;
    }

    // Grabs and recording asked for from other threads, applied on the hook's own connection.
    void apply_pending(Display* d) {
        std::optional<std::set<int>> grabs;
        std::optional<bool> recording;
        {
            std::lock_guard lock(pending_mutex_);
            grabs = std::exchange(pending_grabs_, std::nullopt);
            recording = std::exchange(pending_recording_, std::nullopt);
        }
        Window root = DefaultRootWindow(d);
        if (grabs) {
            XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
            for (int code : grabbed_)
                if (!grabs->count(code)) XIUngrabKeycode(d, master_keyboard_, code, root, 1, &any);
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_KeyPress);
            XISetMask(bits, XI_KeyRelease);
            XIEventMask mask{master_keyboard_, sizeof bits, bits};
            for (int code : *grabs)
                if (!grabbed_.count(code)) {
                    XIGrabModifiers mods{static_cast<int>(XIAnyModifier), 0};
                    XIGrabKeycode(d, master_keyboard_, code, root, XIGrabModeSync, XIGrabModeAsync, False, &mask, 1, &mods);
                }
            grabbed_ = std::move(*grabs);
        }
        if (recording && *recording != recording_) {
            recording_ = *recording;
            if (recording_)
                XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            else
                XUngrabKeyboard(d, CurrentTime);
        }
        XFlush(d);
    }

    bool own_replay(int code, bool down) {
        std::lock_guard lock(own_mutex_);
        for (auto it = own_replays_.begin(); it != own_replays_.end(); ++it)
            if (it->first == code && it->second == down) {
                own_replays_.erase(it);
                return true;
            }
        return false;
    }

    bool injected(int source, int code, bool down) {
        if (!xtest_keyboards_.count(source))
            return false;
        if (injected_ == InjectedSource::AnySyntheticDevice) {
            own_replay(code, down);
            return true;
        }
        return own_replay(code, down);
    }

    void handle(Display* d, XGenericEventCookie const& cookie, Callbacks const& callbacks) {
        if (cookie.evtype == XI_KeyPress) {
            auto const* e = static_cast<XIDeviceEvent const*>(cookie.data);
            // Without a grab of ours in force, this press has just started one and waits, frozen, for the answer.
            bool frozen = !grab_active_;
            if (frozen) {
                grab_active_ = true;
                grab_key_ = e->detail;
            }
            bool swallow = false;
            auto vk = vk_of(e->detail);
            if (vk && callbacks.key)
                swallow = callbacks.key(*vk, true, injected(e->sourceid, e->detail, true));
            if (frozen && !swallow) {
                XIAllowEvents(d, e->deviceid, XIReplayDevice, CurrentTime);
                grab_active_ = false;
            } else if (frozen) {
                XIAllowEvents(d, e->deviceid, XIAsyncDevice, CurrentTime);
            } else if (!swallow && vk) {
                // Taken by the grab but meant for the window: the grab goes, the key follows as a replay.
                replay(*vk, true);
            }
            XFlush(d);
            return;
        }
        if (cookie.evtype == XI_KeyRelease) {
            // Releases taken by the grab: those of swallowed keys stay taken, the others are given back.
            auto const* e = static_cast<XIDeviceEvent const*>(cookie.data);
            auto vk = vk_of(e->detail);
            bool swallow = false;
            if (vk && callbacks.key)
                swallow = callbacks.key(*vk, false, injected(e->sourceid, e->detail, false));
            if (!swallow && vk && grab_active_)
                replay(*vk, false);
            if (e->detail == grab_key_)
                grab_active_ = false;
            return;
        }
        if (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease)
            return;
        auto const* raw = static_cast<XIRawEvent const*>(cookie.data);
        // Each event comes once from its own device and once through the master keyboard; one of them counts.
        if (raw->deviceid != master_keyboard_)
            return;
        bool down = cookie.evtype == XI_RawKeyPress;
        // Presses of grabbed keys, and every event while a grab of ours is in force, arrive as the grab's own
        // events; the raw one would count them twice.
        if (!recording_ && (grab_active_ || (down && grabbed_.count(raw->detail))))
            return;
        auto vk = vk_of(raw->detail);
        if (!vk || !callbacks.key)
            return;
        // What these events say cannot be taken back: they have reached their window (or the recording grab).
        (void)callbacks.key(*vk, down, injected(raw->sourceid, raw->detail, down));
    }

    DisplayPtr control_;
    std::mutex control_mutex_;
    InjectedSource injected_;
    int wake_ = -1;
    // Set once, for good: a stop that comes while `run` still sets up is not lost.
    std::atomic<bool> stopped_{false};
    std::optional<Steady::time_point> timer_due_;
    std::map<std::uint32_t, int> vk_to_code_;
    std::map<int, std::uint16_t> code_to_vk_;
    std::set<int> xtest_keyboards_;
    int master_keyboard_ = 3;
    std::set<int> grabbed_;
    bool recording_ = false;
    // The hook thread's own connection and state: a grab of ours in force, and the key that started it.
    Display* events_ = nullptr;
    std::thread::id hook_thread_;
    bool grab_active_ = false;
    int grab_key_ = 0;
    std::mutex pending_mutex_;
    std::optional<std::set<int>> pending_grabs_;
    std::optional<bool> pending_recording_;
    std::mutex own_mutex_;
    std::deque<std::pair<int, bool>> own_replays_;
};

}  // namespace

std::shared_ptr<KeyboardHook> open_x11_keyboard_hook(InjectedSource injected) {
    DisplayPtr control(XOpenDisplay(nullptr));
    if (!control)
        return nullptr;
    return std::make_shared<X11KeyboardHook>(std::move(control), injected);
}

}  // namespace orvo::platform
