/*
 * Reads monitor geometry and screen areas from an X server, through shared memory where possible
 * and XGetImage otherwise. A capture takes the screen's mutex, tries the shared segment, and hands
 * back a frame pointing either into that segment or into a kept buffer. The lock then moves into
 * the frame, so the pixels stay put until the frame is dropped. Such a frame must therefore be
 * gone before its screen is destroyed, and a thread still holding one must not call the screen
 * again, because the mutex is not recursive. Once a shared capture fails, that screen uses
 * XGetImage from then on.
 */
#include <algorithm>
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

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. An empty mask gives 0,
// since the loop tests for it first.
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
    // Takes over the connection; the destructor closes it.
    explicit X11Screen(Display* display) : display_(display) {}

    Result<std::vector<Monitor>> monitors() override {
        std::lock_guard lock(mutex_);
        std::vector<Monitor> out;
        int count = 0;
        Window root = DefaultRootWindow(display_);
        // True asks for active monitors only. Scale is not read here, so it keeps its default of
        // 1.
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
        // Runs before the fallback below, which sets its own primary flag; an empty list passes
        // through unchanged.
        mark_primary(out);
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
        // No lock is taken here: capture_frame locks the mutex and the frame keeps it until this
        // method returns, which also protects the rows while they are copied. An empty area
        // arrives as a 0 by 0 frame and yields no pixels.
        auto frame = TRY(capture_frame(area));
        Pixels out;
        out.width = frame.width;
        out.height = frame.height;
        out.rgb.resize(std::size_t(frame.width) * frame.height * 3);
        std::uint8_t* dst = out.rgb.data();
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            std::uint8_t const* src = frame.row(y);
            if (frame.layout == PixelLayout::rgb) {
                // copy_n returns the position after the last byte written, so the rows end up
                // packed without the source's stride padding.
                dst = std::copy_n(src, std::size_t(frame.width) * 3, dst);
                continue;
            }
            // Swaps the order and drops the fourth byte: 10 20 30 00 in memory becomes 30 20 10.
            for (std::uint32_t x = 0; x < frame.width; ++x, src += 4) {
                *dst++ = src[2];
                *dst++ = src[1];
                *dst++ = src[0];
            }
        }
        return out;
    }

    Result<Frame> capture_frame(ScreenRect area) override {
        std::unique_lock lock(mutex_);
        Frame frame;
        // Rejected before the casts below, which would turn a negative size into a huge unsigned
        // one. The frame has null data but still holds the lock.
        if (area.width <= 0 || area.height <= 0) {
            frame.hold = std::move(lock);
            return frame;
        }
        auto width = static_cast<unsigned>(area.width), height = static_cast<unsigned>(area.height);
        if (XImage* image = capture_shared(area.x, area.y, width, height)) {
            lend(frame, image);
        } else {
            image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, width, height, AllPlanes,
                              ZPixmap);
            if (!image)
                return AppError::message("XGetImage failed");
            // Xlib owns this image's pixels, so they are copied into kept_ before the image is
            // destroyed; the frame must not point at them.
            copy_out(frame, image);
            XDestroyImage(image);
        }
        // Moved last, so the error return above releases the lock on its own while a good frame
        // carries it out to the caller.
        frame.hold = std::move(lock);
        return frame;
    }

    ~X11Screen() override {
        // Detaching talks to the server, so it has to come before the connection closes.
        drop_segment();
        XCloseDisplay(display_);
    }

private:
    // True when a pixel lies in memory as B, G, R and an unused byte, which is what
    // PixelLayout::bgrx promises to readers of the frame.
    static bool usual_layout(XImage const* image) {
        return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
               image->green_mask == 0xff00 && image->blue_mask == 0xff;
    }

    // The shared image in the usual layout is handed out as it lies; any other is converted into kept_.
    void lend(Frame& frame, XImage* image) {
        if (!usual_layout(image))
            return copy_out(frame, image);
        frame.width = static_cast<std::uint32_t>(image->width);
        frame.height = static_cast<std::uint32_t>(image->height);
        frame.stride = static_cast<std::size_t>(image->bytes_per_line);
        frame.layout = PixelLayout::bgrx;
        frame.data = reinterpret_cast<std::uint8_t*>(image->data);
    }

    // Into kept_, which stays between captures: as BGRX rows in the usual layout, else as RGB.
    void copy_out(Frame& frame, XImage* image) {
        frame.width = static_cast<std::uint32_t>(image->width);
        frame.height = static_cast<std::uint32_t>(image->height);
        bool usual = usual_layout(image);
        frame.layout = usual ? PixelLayout::bgrx : PixelLayout::rgb;
        frame.stride = std::size_t(frame.width) * frame.pixel_bytes();
        // The buffer only grows. An 800 by 600 BGRX frame needs 1,920,000 bytes plus 4096 of
        // slack, and a smaller one later reuses that memory. Growing may move the buffer, which is
        // harmless because no earlier frame can still be alive while the lock is held.
        if (kept_.size() < frame.stride * frame.height + frame_slack)
            kept_.resize(frame.stride * frame.height + frame_slack);
        frame.data = kept_.data();
        if (usual) {
            for (std::uint32_t y = 0; y < frame.height; ++y)
                std::memcpy(frame.row(y), image->data + std::size_t(y) * std::size_t(image->bytes_per_line),
                            frame.stride);
            return;
        }
        int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
        unsigned long rm = image->red_mask >> rs, gm = image->green_mask >> gs, bm = image->blue_mask >> bs;
        // Stretches a channel to 8 bits. With a red mask of 0xf800 the shift is 11 and the maximum
        // 31, so a value of 16 becomes 16 * 255 / 31 = 131. A channel with an empty mask gives 0
        // instead of dividing by zero.
        auto scale = [](unsigned long v, unsigned long max) {
            return static_cast<std::uint8_t>(max == 255 ? v : (max ? v * 255 / max : 0));
        };
        for (int y = 0; y < image->height; ++y) {
            std::uint8_t* dst = frame.row(static_cast<std::uint32_t>(y));
            for (int x = 0; x < image->width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                *dst++ = scale((p >> rs) & rm, rm);
                *dst++ = scale((p >> gs) & gm, gm);
                *dst++ = scale((p >> bs) & bm, bm);
            }
        }
    }

    // MIT-SHM: the server writes the pixels straight into shared memory instead of sending them over the
    // socket, several times faster for a whole monitor. Only on a local server that offers it; any failure
    // falls back to XGetImage. The segment is made once and kept for the life of the connection (made anew
    // only when a larger area is asked for); the image describing it is remade when the size changes.
    XImage* capture_shared(int x, int y, unsigned width, unsigned height) {
        if (!shm_usable() || !shared_image(width, height))
            return nullptr;
        // Cleared first, since an error noted during an earlier detach may have left it set.
        shm_error_ = false;
        auto previous = XSetErrorHandler(&note_shm_error);
        // The request waits for its reply, so an error shows in its answer without another round trip.
        bool done = XShmGetImage(display_, DefaultRootWindow(display_), image_, x, y, AllPlanes) && !shm_error_;
        // The handler applies to the whole process, so it is put back as soon as the request is
        // answered.
        XSetErrorHandler(previous);
        if (done)
            return image_;
        drop_segment();
        shm_failed_ = true;
        return nullptr;
    }

    // An image of width × height over the kept segment, growing the segment when it is too small.
    bool shared_image(unsigned width, unsigned height) {
        if (image_ && unsigned(image_->width) == width && unsigned(image_->height) == height)
            return true;
        ::Screen* screen = DefaultScreenOfDisplay(display_);
        // Created without pixels to learn the row size and total bytes Xlib needs. The image keeps
        // the address of segment_ rather than a copy, so make_segment can still fill in that
        // struct afterwards.
        XImage* image = XShmCreateImage(display_, DefaultVisualOfScreen(screen),
                                        static_cast<unsigned>(DefaultDepthOfScreen(screen)), ZPixmap, nullptr,
                                        &segment_, width, height);
        if (!image) {
            shm_failed_ = true;
            return false;
        }
        std::size_t bytes = std::size_t(image->bytes_per_line) * std::size_t(image->height);
        // A 1920 by 1080 image at 32 bits needs 7680 * 1080 = 8,294,400 bytes; a later 800 by 600
        // one fits in the same segment and only the image is replaced.
        if (bytes > segment_bytes_ && !make_segment(bytes)) {
            image->data = nullptr;
            XDestroyImage(image);
            drop_segment();
            shm_failed_ = true;
            return false;
        }
        // Releases the previous image when the segment was reused; after make_segment it is
        // already gone.
        forget_image();
        image->data = segment_.shmaddr;
        image_ = image;
        return true;
    }

    bool make_segment(std::size_t bytes) {
        drop_segment();
        segment_ = {};
        // The slack is added here because lent frames point straight into the segment.
        segment_.shmid = shmget(IPC_PRIVATE, bytes + frame_slack, IPC_CREAT | 0600);
        if (segment_.shmid < 0)
            return false;
        void* memory = shmat(segment_.shmid, nullptr, 0);
        // Marked for removal at once: the segment goes away with its last detach, even if we crash.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        // shmaddr is still null at this point, so drop_segment will not try to detach an address
        // that was never mapped.
        if (memory == reinterpret_cast<void*>(-1))
            return false;
        segment_.shmaddr = static_cast<char*>(memory);
        segment_.readOnly = False;
        // A server in another IPC namespace refuses the attach with an X error, which Xlib's default
        // handler would answer by ending the program.
        shm_error_ = false;
        auto previous = XSetErrorHandler(&note_shm_error);
        // XShmAttach only queues the request. XSync waits until the server has handled it, so a
        // refusal has reached the handler before the flag is read.
        attached_ = XShmAttach(display_, &segment_) && (XSync(display_, False), !shm_error_);
        XSetErrorHandler(previous);
        // Counts pixel bytes without the slack, to match the size shared_image compares. If the
        // attach failed, the caller drops the segment and this returns to 0.
        segment_bytes_ = bytes;
        return attached_;
    }

    void forget_image() {
        if (image_) {
            // The pixels belong to the segment, not to the image, so the pointer is cleared before
            // the image is destroyed.
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
    }

    // Undoes whatever part of the setup was reached, so it can be called after a half-finished
    // make_segment or twice in a row. The image goes first, then the server's attachment, then our
    // own mapping.
    void drop_segment() {
        forget_image();
        if (attached_) {
            auto previous = XSetErrorHandler(&note_shm_error);
            XShmDetach(display_, &segment_);
            XSync(display_, False);
            XSetErrorHandler(previous);
            attached_ = false;
        }
        if (segment_.shmaddr)
            shmdt(segment_.shmaddr);
        segment_ = {};
        segment_bytes_ = 0;
    }

    bool shm_usable() {
        if (shm_failed_)
            return false;
        if (!shm_checked_) {
            char const* name = DisplayString(display_);
            // ":0" and "unix:0" count as local; "localhost:10.0", as in a forwarded session, does
            // not, because that server may not share this machine's memory.
            bool local = name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
            shm_failed_ = !(local && XShmQueryExtension(display_));
            shm_checked_ = true;
        }
        return !shm_failed_;
    }

    static int note_shm_error(Display*, XErrorEvent*) {
        shm_error_ = true;
        return 0;
    }

    // Static because an Xlib error handler is a plain function with no argument through which to
    // reach the object.
    static inline std::atomic<bool> shm_error_ = false;
    bool shm_failed_ = false;
    bool shm_checked_ = false;
    XShmSegmentInfo segment_{};
    std::size_t segment_bytes_ = 0;
    bool attached_ = false;
    XImage* image_ = nullptr;
    std::vector<std::uint8_t> kept_;
    // Guards the connection, the segment and kept_, and stays locked for as long as a returned
    // frame lives.
    std::mutex mutex_;
    Display* display_;
};

}  // namespace

void mark_primary(std::vector<Monitor>& monitors) {
    if (monitors.empty() || std::any_of(monitors.begin(), monitors.end(), [](auto const& m) { return m.primary; }))
        return;
    // With no primary reported, the monitor at 0,0 is chosen, or the first in the list if none
    // sits there.
    auto at_origin = std::find_if(monitors.begin(), monitors.end(), [](auto const& m) { return m.x == 0 && m.y == 0; });
    (at_origin == monitors.end() ? monitors.front() : *at_origin).primary = true;
}

std::shared_ptr<Screen> make_x11_screen() {
    // Comes before the connection is opened so that Xlib sets up locking for it.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_shared<X11Screen>(display);
}

}  // namespace orvo::platform
