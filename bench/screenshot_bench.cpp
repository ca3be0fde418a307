// One screenshot as the desktop tools take it (capture → scale to 1366 wide → JPEG quality 80, 4:4:4 →
// Base64) against a raw path with the same filter: XShmGetImage into a kept segment, the bilinear scaler
// straight to YUV 4:4:4, TurboJPEG into a preallocated buffer, then Base64. Both run
// on the same busy picture (painted on the root window of $DISPLAY at the start), alternating round by
// round; "ours" and "baseline" are the medians in ms. Also reported: each side's 90th percentile, the
// JPEG sizes, the PSNR of each against the float triangle filter's picture and of the encoding used
// before, and the stages of our path.
// Environment: SCREENSHOT_ROUNDS (50).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <turbojpeg.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include "common/base64.h"
#include "platform/x11_desktop.h"
#include "summary.h"
#include "system/capture.h"
#include "system/picture.h"
#include "system/reference_picture.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both paths scale to this width and derive the height from the screen's shape, so their pictures
// can be compared pixel by pixel.
constexpr std::uint32_t out_width = 1366;
// Used by the raw path, the stage timings and the reference encoding. The call to `capture_screen`
// is not handed it, so a change here does not reach that side.
constexpr int quality = 80;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest rank on a sorted copy, so the caller's order stays. With 50 values, p = 0.5 picks index
// 25 and p = 0.9 index 44 (44.1 + 0.5, cut). `v` must not be empty: size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// Unset means 50. Text that is not a number reads as 0 and is raised to 1, so there is at least
// one round for the percentiles.
int rounds() {
    char const* text = std::getenv("SCREENSHOT_ROUNDS");
    return text ? std::max(1, std::atoi(text)) : 50;
}

// The busy picture as the root window's background, kept by the server for as long as it runs.
void paint_root(Display* display) {
    ::Screen* screen = DefaultScreenOfDisplay(display);
    auto width = std::uint32_t(WidthOfScreen(screen)), height = std::uint32_t(HeightOfScreen(screen));
    auto picture = orvo::test::busy_picture(width, height, 47);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    // One 32-bit word per pixel, red in the third byte and blue in the lowest: (255, 128, 0)
    // becomes 0xFF8000.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint32_t(picture.rgb[i * 3]) << 16 | std::uint32_t(picture.rgb[i * 3 + 1]) << 8 |
                    picture.rgb[i * 3 + 2];
    Window root = DefaultRootWindow(display);
    // A window's background pixmap must have the window's depth, so the screen's own is used.
    Pixmap pixmap = XCreatePixmap(display, root, width, height, unsigned(DefaultDepthOfScreen(screen)));
    // The image only wraps the vector's memory, without a copy. The final 0 lets Xlib work out the
    // row length from the width and the 32-bit padding.
    XImage* image = XCreateImage(display, DefaultVisualOfScreen(screen), unsigned(DefaultDepthOfScreen(screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    // Setting the background draws nothing by itself; the clear that follows makes it visible.
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    // The server keeps the pixmap while the window uses it as background, so our handle can go
    // now.
    XFreePixmap(display, pixmap);
    // XDestroyImage frees the data pointer too, and these pixels belong to the vector.
    image->data = nullptr;
    XDestroyImage(image);
    // Waits until the server has carried out the drawing, so no capture can come before it.
    XSync(display, False);
}

// The raw path, everything made once.
class RawPath {
public:
    // The order matters: the image gives the row length, that sizes the segment, and the server
    // can attach only once the segment exists. `display` is borrowed and must outlive this object.
    explicit RawPath(Display* display) : display_(display) {
        ::Screen* screen = DefaultScreenOfDisplay(display);
        width_ = std::uint32_t(WidthOfScreen(screen));
        height_ = std::uint32_t(HeightOfScreen(screen));
        // Whole-number division rounds down: 1920x1080 gives 1080 * 1366 / 1920 = 768. `stages`
        // uses the same formula.
        out_height_ = height_ * out_width / width_;
        // Created without pixel memory, since its bytes_per_line is needed first to size the
        // segment.
        image_ = XShmCreateImage(display, DefaultVisualOfScreen(screen), unsigned(DefaultDepthOfScreen(screen)),
                                 ZPixmap, nullptr, &segment_, width_, height_);
        segment_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        // Marked for removal at once, so the kernel drops the segment after the last detach even
        // if the program dies early. Linux still lets the server attach to it by id below.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        // The server writes the captured pixels into the segment, so it needs more than read
        // access.
        segment_.readOnly = False;
        if (!XShmAttach(display, &segment_))
            throw std::runtime_error("XShmAttach failed");
        // XShmAttach only queues the request; this makes sure the server has handled it before the
        // first shot.
        XSync(display, False);
        scaler_ = sws_getContext(int(width_), int(height_), AV_PIX_FMT_BGR0, int(out_width), int(out_height_),
                                 AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        int const* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        // JPEG expects BT.601 at full range, so both range flags are 1. Brightness stays 0, and
        // contrast and saturation are 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(scaler_, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
        // Rounds the row length up to a multiple of 64: 1366 becomes 1408. In 4:4:4 all three
        // planes are full size and share it.
        stride_ = int((out_width + 63) / 64 * 64);
        for (auto& p : planes_)
            p = static_cast<std::uint8_t*>(av_malloc(std::size_t(stride_) * out_height_));
        // The worst-case size for these dimensions, which lets `shot` forbid TurboJPEG to
        // reallocate.
        jpeg_capacity_ = tjBufSize(int(out_width), int(out_height_), TJSAMP_444);
        jpeg_ = tjAlloc(int(jpeg_capacity_));
        compressor_ = tjInitCompress();
    }
    // The server lets go of the segment, confirmed by the sync, before our own mapping is removed.
    // The image then drops its pointer into that mapping before it is destroyed.
    ~RawPath() {
        tjDestroy(compressor_);
        tjFree(jpeg_);
        for (auto* p : planes_)
            av_free(p);
        sws_freeContext(scaler_);
        XShmDetach(display_, &segment_);
        XSync(display_, False);
        shmdt(segment_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
    }

    // One shot; answers the Base64 length.
    std::size_t shot() {
        // Returns after the server's reply, so the segment already holds the whole picture.
        XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
        // The source is packed in a single plane, so the other three entries stay empty.
        std::uint8_t const* source[4] = {reinterpret_cast<std::uint8_t*>(image_->data), nullptr, nullptr, nullptr};
        int source_stride[4] = {image_->bytes_per_line, 0, 0, 0};
        int strides[4] = {stride_, stride_, stride_, 0};
        std::uint8_t* target[4] = {planes_[0], planes_[1], planes_[2], nullptr};
        sws_scale(scaler_, source, source_stride, 0, int(height_), target, strides);
        // TurboJPEG takes both by address and overwrites `size` with the JPEG's length. Locals
        // keep the buffer and its capacity intact for the next shot.
        unsigned char* out = jpeg_;
        unsigned long size = jpeg_capacity_;
        unsigned char const* planes[3] = {planes_[0], planes_[1], planes_[2]};
        if (tjCompressFromYUVPlanes(compressor_, planes, int(out_width), strides, int(out_height_), TJSAMP_444, &out,
                                    &size, quality, TJFLAG_NOREALLOC) != 0)
            throw std::runtime_error(tjGetErrorStr2(compressor_));
        jpeg_size_ = size;
        text_ = orvo::base64::encode(std::string_view(reinterpret_cast<char const*>(jpeg_), size));
        return text_.size();
    }

    // A view into the reused buffer: the next shot overwrites it, and it is empty before the
    // first.
    std::span<std::uint8_t const> jpeg() const { return {jpeg_, jpeg_size_}; }

private:
    Display* display_;
    std::uint32_t width_ = 0, height_ = 0, out_height_ = 0;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stride_ = 0;
    std::uint8_t* planes_[3] = {};
    tjhandle compressor_ = nullptr;
    unsigned char* jpeg_ = nullptr;
    unsigned long jpeg_capacity_ = 0;
    unsigned long jpeg_size_ = 0;
    std::string text_;
};

// The first call opens $DISPLAY and paints the root; later calls return the same connection, which
// is never closed. If opening throws, the static stays unset and the next call tries again.
Display* display() {
    static Display* d = [] {
        Display* opened = XOpenDisplay(nullptr);
        if (!opened)
            throw std::runtime_error("screenshot: no X display (run it through scripts/bench screenshot)");
        paint_root(opened);
        return opened;
    }();
    return d;
}

std::vector<std::uint8_t> bytes_of(std::string const& text) {
    std::string bytes;
    if (!orvo::base64::decode_strict(text, bytes))
        throw std::runtime_error("our picture is not Base64");
    return {bytes.begin(), bytes.end()};
}

// Times both paths in turn, then measures the quality of the last pictures outside the timing. The
// results leave as counters, which `Summary` looks up by name.
void screenshot(benchmark::State& state) {
    auto screen = orvo::platform::make_x11_screen();
    // The first call of `display()` paints the root, so the picture is up before either side takes
    // a shot.
    RawPath raw(display());
    orvo::system::ScreenCapture last;
    // Keeps the latest shot, so the quality check below judges a picture from the timed rounds.
    auto ours = [&] {
        auto shot = orvo::system::capture_screen(*screen, nullptr, std::nullopt, out_width);
        if (!shot)
            throw std::runtime_error(shot.error().text());
        last = std::move(*shot);
    };
    for (int i = 0; i < 5; ++i) {  // warm both paths: first-shot allocations and page faults
        ours();
        raw.shot();
    }
    std::vector<double> ours_ms, raw_ms;
    int round = 0;
    for (auto _ : state) {
        auto time = [](auto&& f) {
            auto start = Clock::now();
            f();
            return ms_since(start);
        };
        // Even rounds start with ours, odd ones with the raw path, so an advantage of going first
        // or second is shared out.
        if (round++ % 2 == 0) {
            ours_ms.push_back(time(ours));
            raw_ms.push_back(time([&] { raw.shot(); }));
        } else {
            raw_ms.push_back(time([&] { raw.shot(); }));
            ours_ms.push_back(time(ours));
        }
        // The library wants seconds: 12 ms and 8 ms are reported as 0.020. This covers both sides
        // together; the figures per side come from the medians below.
        state.SetIterationTime((ours_ms.back() + raw_ms.back()) / 1000);
    }

    // Quality: each picture against the float triangle filter's scaling of the same capture.
    auto source = screen->capture({0, 0, int(WidthOfScreen(DefaultScreenOfDisplay(display()))),
                                   int(HeightOfScreen(DefaultScreenOfDisplay(display())))});
    if (!source)
        throw std::runtime_error(source.error().text());
    // Scaled to the size our path answered, as the PSNR compares pictures of equal dimensions.
    auto scaled = orvo::test::resize_triangle(*source, last.width, last.height);
    // Encodes the reference picture itself, so its PSNR shows the loss from encoding alone, while
    // the other two include their scalers' differences.
    auto before_jpeg = orvo::test::encode_rgb_jpeg(scaled, quality);
    auto our_jpeg = bytes_of(last.picture);
    double psnr_before = orvo::test::psnr(scaled, orvo::test::decode_jpeg(before_jpeg).pixels);
    double psnr_ours = orvo::test::psnr(scaled, orvo::test::decode_jpeg(our_jpeg).pixels);
    double psnr_raw = orvo::test::psnr(scaled, orvo::test::decode_jpeg(raw.jpeg()).pixels);

    state.counters["ours_ms"] = percentile(ours_ms, 0.5);
    state.counters["ours_p90_ms"] = percentile(ours_ms, 0.9);
    state.counters["raw_ms"] = percentile(raw_ms, 0.5);
    state.counters["raw_p90_ms"] = percentile(raw_ms, 0.9);
    state.counters["width"] = last.width;
    state.counters["height"] = last.height;
    state.counters["jpeg_bytes"] = double(our_jpeg.size());
    state.counters["before_bytes"] = double(before_jpeg.size());
    state.counters["raw_bytes"] = double(raw.jpeg().size());
    state.counters["psnr_before"] = psnr_before;
    state.counters["psnr_ours"] = psnr_ours;
    state.counters["psnr_raw"] = psnr_raw;
    // The margin of 0.1 dB counts both ways: 38.05 against 38.10 gives 1, but 38.30 against 38.10
    // gives 0 although it is higher.
    state.counters["psnr_ok"] = std::abs(psnr_ours - psnr_before) <= 0.1 ? 1 : 0;
}

// Our path's stages one by one, and the float scaler with RGB-row encoding it replaced.
void stages(benchmark::State& state) {
    auto screen = orvo::platform::make_x11_screen();
    orvo::platform::ScreenRect area{0, 0, WidthOfScreen(DefaultScreenOfDisplay(display())),
                                    HeightOfScreen(DefaultScreenOfDisplay(display()))};
    // One encoder serves all rounds. Nothing is warmed up here, so the first round's cost is among
    // the samples.
    orvo::system::ScreenshotEncoder encoder;
    std::uint32_t height = std::uint32_t(area.height) * out_width / std::uint32_t(area.width);
    std::vector<double> capture_ms, encode_ms, base64_ms, before_ms;
    for (auto _ : state) {
        {
            auto start = Clock::now();
            auto frame = screen->capture_frame(area);
            capture_ms.push_back(ms_since(start));
            start = Clock::now();
            // Scaling and JPEG encoding happen in this one call, so they share one figure.
            auto jpeg = encoder.encode(*frame, out_width, height, quality);
            encode_ms.push_back(ms_since(start));
            start = Clock::now();
            auto text =
                orvo::base64::encode(std::string_view(reinterpret_cast<char const*>(jpeg->data()), jpeg->size()));
            base64_ms.push_back(ms_since(start));
            benchmark::DoNotOptimize(text);
        }  // the frame goes, and with it the screen's lock
        // Captured before the clock starts, so `before_ms` holds scaling and encoding only and
        // compares with `encode_ms`.
        auto pixels = screen->capture(area);
        auto start = Clock::now();
        auto before = orvo::test::encode_rgb_jpeg(orvo::test::resize_triangle(*pixels, out_width, height), quality);
        before_ms.push_back(ms_since(start));
        benchmark::DoNotOptimize(before);
        // Only our three stages count as the iteration's time; the float path is left out.
        state.SetIterationTime((capture_ms.back() + encode_ms.back() + base64_ms.back()) / 1000);
    }
    // Each median is taken on its own, so the stages need not add up to the median of a whole
    // shot.
    state.counters["capture_ms"] = percentile(capture_ms, 0.5);
    state.counters["scale_jpeg_ms"] = percentile(encode_ms, 0.5);
    state.counters["base64_ms"] = percentile(base64_ms, 0.5);
    state.counters["float_scale_jpeg_ms"] = percentile(before_ms, 0.5);
}

// Turns the counters of both benchmarks into the summary's figures: `screenshot` supplies the two
// compared medians and `stages` only adds extras.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("screenshot", "ms", 2) {}

private:
    void collect(Run const& run) override {
        auto const& c = run.counters;
        // Any other name is taken for `stages`. `at` throws on a missing counter, so a renamed
        // counter must change here too, and a third benchmark needs its own branch.
        if (run.benchmark_name().starts_with("screenshot")) {
            ours_ = c.at("ours_ms").value;
            baseline_ = c.at("raw_ms").value;
            for (auto const* name : {"ours_p90_ms", "raw_p90_ms", "width", "height", "jpeg_bytes", "before_bytes",
                                     "raw_bytes", "psnr_before", "psnr_ours", "psnr_raw", "psnr_ok"})
                extra_.emplace_back(name, c.at(name).value);
        } else {
            for (auto const* name : {"capture_ms", "scale_jpeg_ms", "base64_ms", "float_scale_jpeg_ms"})
                extra_.emplace_back(name, c.at(name).value);
        }
    }
};

}  // namespace

// `rounds()` runs while statics are set up, before main, so the variable must be in the
// environment at launch. The fixed count stops the library from choosing its own.
BENCHMARK(screenshot)->Iterations(rounds())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(stages)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
}
