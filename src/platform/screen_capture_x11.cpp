#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                                  static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes,
                                  ZPixmap);
        if (!image)
            return AppError::message("XGetImage failed");
        Pixels out;
        out.width = static_cast<std::uint32_t>(image->width);
        out.height = static_cast<std::uint32_t>(image->height);
        out.rgb.resize(std::size_t(out.width) * out.height * 3);
        int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
        unsigned long rm = image->red_mask >> rs, gm = image->green_mask >> gs, bm = image->blue_mask >> bs;
        auto scale = [](unsigned long v, unsigned long max) {
            return static_cast<std::uint8_t>(max == 255 ? v : (max ? v * 255 / max : 0));
        };
        std::uint8_t* dst = out.rgb.data();
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                *dst++ = scale((p >> rs) & rm, rm);
                *dst++ = scale((p >> gs) & gm, gm);
                *dst++ = scale((p >> bs) & bm, bm);
            }
        XDestroyImage(image);
        return out;
    }

private:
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
