#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11_desktop.h"

namespace orvo::platform {
namespace {

int shift_of(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

class X11Screen final : public Screen {
public:
    explicit X11Screen(Display* display) : display_(display) {}
    ~X11Screen() override { XCloseDisplay(display_); }

    Result<std::vector<Monitor>> monitors() override {
        std::lock_guard lock(mutex_);
        std::vector<Monitor> out;
        int count = 0;
        Window root = DefaultRootWindow(display_);
        if (XRRMonitorInfo* list = XRRGetMonitors(display_, root, True, &count)) {
            for (int i = 0; i < count; ++i) {
                Monitor m;
                if (char* name = list[i].name ? XGetAtomName(display_, list[i].name) : nullptr) {
                    m.name = name;
                    XFree(name);
                }
                m.x = list[i].x;
                m.y = list[i].y;
                m.width = static_cast<std::uint32_t>(list[i].width);
                m.height = static_cast<std::uint32_t>(list[i].height);
                m.primary = list[i].primary != 0;
                out.push_back(std::move(m));
            }
            XRRFreeMonitors(list);
        }
        if (out.empty()) {
            // A server without RandR monitors: the whole screen is one monitor.
            ::Screen* screen = DefaultScreenOfDisplay(display_);
            out.push_back({"Screen 0", 0, 0, static_cast<std::uint32_t>(WidthOfScreen(screen)),
                           static_cast<std::uint32_t>(HeightOfScreen(screen)), 1.0f, true});
        }
        return out;
    }

    ScreenRect virtual_desktop() override {
        std::lock_guard lock(mutex_);
        ::Screen* screen = DefaultScreenOfDisplay(display_);
        return {0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    }

    Result<Pixels> capture(ScreenRect area) override {
        std::lock_guard lock(mutex_);
        if (area.width <= 0 || area.height <= 0)
            return Pixels{};
        auto width = static_cast<unsigned>(area.width), height = static_cast<unsigned>(area.height);
        if (auto shared = capture_shared(area.x, area.y, width, height))
            return std::move(*shared);
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, width, height, AllPlanes,
                                  ZPixmap);
        if (!image)
            return AppError::message("XGetImage failed");
        Pixels out = to_rgb(image);
        XDestroyImage(image);
        return out;
    }

private:
    // MIT-SHM: the server writes the pixels straight into shared memory instead of sending them over the
    // socket, several times faster for a whole monitor. Only on a local server that offers it; any failure
    // falls back to XGetImage.
    std::optional<Pixels> capture_shared(int x, int y, unsigned width, unsigned height) {
        if (!shm_usable())
            return std::nullopt;
        ::Screen* screen = DefaultScreenOfDisplay(display_);
        XShmSegmentInfo segment{};
        XImage* image = XShmCreateImage(display_, DefaultVisualOfScreen(screen),
                                        static_cast<unsigned>(DefaultDepthOfScreen(screen)), ZPixmap, nullptr,
                                        &segment, width, height);
        if (!image)
            return std::nullopt;
        std::optional<Pixels> out;
        segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (segment.shmid >= 0) {
            void* memory = shmat(segment.shmid, nullptr, 0);
            // Marked for removal at once: the segment goes away with its last detach, even if we crash.
            shmctl(segment.shmid, IPC_RMID, nullptr);
            if (memory != reinterpret_cast<void*>(-1)) {
                segment.shmaddr = image->data = static_cast<char*>(memory);
                segment.readOnly = False;
                // A server in another IPC namespace refuses the attach with an X error, which Xlib's default
                // handler would answer by ending the program.
                shm_error_ = false;
                auto previous = XSetErrorHandler(&note_shm_error);
                bool attached = XShmAttach(display_, &segment) && (XSync(display_, False), !shm_error_);
                if (attached && XShmGetImage(display_, DefaultRootWindow(display_), image, x, y, AllPlanes) &&
                    (XSync(display_, False), !shm_error_))
                    out = to_rgb(image);
                if (attached)
                    XShmDetach(display_, &segment);
                XSync(display_, False);
                XSetErrorHandler(previous);
                shmdt(memory);
            }
        }
        image->data = nullptr;
        XDestroyImage(image);
        if (!out)
            shm_failed_ = true;
        return out;
    }

    bool shm_usable() {
        if (shm_failed_)
            return false;
        char const* name = DisplayString(display_);
        bool local = name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
        return local && XShmQueryExtension(display_);
    }

    static Pixels to_rgb(XImage* image) {
        Pixels out;
        out.width = static_cast<std::uint32_t>(image->width);
        out.height = static_cast<std::uint32_t>(image->height);
        out.rgb.resize(std::size_t(out.width) * out.height * 3);
        std::uint8_t* dst = out.rgb.data();
        if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
            image->green_mask == 0xff00 && image->blue_mask == 0xff) {
            // The usual 24-bit TrueColor layout: B, G, R, pad in memory.
            for (int y = 0; y < image->height; ++y) {
                auto const* row = reinterpret_cast<std::uint8_t const*>(image->data) +
                                  std::size_t(y) * std::size_t(image->bytes_per_line);
                for (int x = 0; x < image->width; ++x, row += 4) {
                    *dst++ = row[2];
                    *dst++ = row[1];
                    *dst++ = row[0];
                }
            }
            return out;
        }
        int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
        unsigned long rm = image->red_mask >> rs, gm = image->green_mask >> gs, bm = image->blue_mask >> bs;
        auto scale = [](unsigned long v, unsigned long max) {
            return static_cast<std::uint8_t>(max == 255 ? v : (max ? v * 255 / max : 0));
        };
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                *dst++ = scale((p >> rs) & rm, rm);
                *dst++ = scale((p >> gs) & gm, gm);
                *dst++ = scale((p >> bs) & bm, bm);
            }
        return out;
    }

    static int note_shm_error(Display*, XErrorEvent*) {
        shm_error_ = true;
        return 0;
    }

    static inline std::atomic<bool> shm_error_ = false;
    bool shm_failed_ = false;
    std::mutex mutex_;
    Display* display_;
};

}  // namespace

std::shared_ptr<Screen> make_x11_screen() {
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_shared<X11Screen>(display);
}

}  // namespace orvo::platform
