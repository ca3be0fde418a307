#include "system/picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "common/shared_library.h"

namespace orvo::system {
namespace {

// The scaler's libraries (and the video-acceleration libraries they pull in) are opened by the first
// screenshot, not by every start.
#define ORVO_SCALER_FUNCTIONS(X) \
    X(sws_getContext) \
    X(sws_getCoefficients) \
    X(sws_setColorspaceDetails) \
    X(sws_scale) \
    X(sws_freeContext) \
    X(av_malloc) \
    X(av_free)

struct Scaler {
    ORVO_SCALER_FUNCTIONS(ORVO_LIBRARY_FIELD)
    std::string error;  // why the library is unavailable; empty once every function is found
};

Scaler const& scaler_library() {
    static Scaler const loaded = [] {
        // libavutil's two functions are found through libswscale, which depends on it.
        static SharedLibrary library("libswscale.so.6");
        Scaler table;
        (void)(true ORVO_SCALER_FUNCTIONS(ORVO_LIBRARY_BIND));
        return table;
    }();
    return loaded;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = {};
};

void on_jpeg_error(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, e->text);
    std::longjmp(e->jump, 1);
}

// The encoder writes into a kept buffer that grows (doubling) when a picture does not fit.
struct Destination {
    jpeg_destination_mgr mgr{};
    std::vector<std::uint8_t> buffer;
    std::size_t used = 0;
};

void start_destination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    d->mgr.next_output_byte = d->buffer.data();
    d->mgr.free_in_buffer = d->buffer.size();
}

boolean grow_destination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    std::size_t full = d->buffer.size();
    d->buffer.resize(full * 2);
    d->mgr.next_output_byte = d->buffer.data() + full;
    d->mgr.free_in_buffer = d->buffer.size() - full;
    return TRUE;
}

void end_destination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    d->used = d->buffer.size() - d->mgr.free_in_buffer;
}

AppError failed(std::string_view why) {
    return AppError::coded("screenshot_failed", fmt::format("Couldn't encode the screenshot: {}", why));
}

constexpr std::uint32_t block = DCTSIZE;

std::uint32_t to_blocks(std::uint32_t n) { return (n + block - 1) / block * block; }

}  // namespace

struct ScreenshotEncoder::State {
    State() {
        info.err = jpeg_std_error(&error.mgr);
        error.mgr.error_exit = &on_jpeg_error;
        destination.mgr.init_destination = &start_destination;
        destination.mgr.empty_output_buffer = &grow_destination;
        destination.mgr.term_destination = &end_destination;
    }
    ~State() {
        if (created)
            jpeg_destroy_compress(&info);
        if (scaler)
            scaler_library().sws_freeContext(scaler);
        for (auto* p : plane)
            if (p)
                scaler_library().av_free(p);
    }

    // The scaler and the planes for this source and size, made anew only when either changes.
    bool prepare_scaler(platform::Frame const& frame, std::uint32_t width, std::uint32_t height) {
        auto format = frame.layout == platform::PixelLayout::bgrx ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_RGB24;
        if (scaler && source_width == frame.width && source_height == frame.height && source_format == format &&
            scaled_width == width && scaled_height == height)
            return true;
        auto const& sws = scaler_library();
        if (!sws.error.empty())
            return false;
        if (scaler)
            sws.sws_freeContext(scaler);
        // Bilinear with the support widened by the reduction, so every source pixel counts: the same tent
        // filter as a float implementation, within a step of rounding.
        scaler = sws.sws_getContext(int(frame.width), int(frame.height), format, int(width), int(height),
                                    AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return false;
        // JPEG's YCbCr: BT.601 over the full 0..255 range.
        int const* bt601 = sws.sws_getCoefficients(SWS_CS_ITU601);
        sws.sws_setColorspaceDetails(scaler, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
        source_width = frame.width;
        source_height = frame.height;
        source_format = format;
        scaled_width = width;
        scaled_height = height;
        // Rows as wide as the encoder's blocks, on 64-byte boundaries for the scaler's vector stores.
        auto wanted = (std::size_t(to_blocks(width)) + 63) / 64 * 64;
        if (wanted > plane_stride || height > plane_rows) {
            for (auto*& p : plane) {
                if (p)
                    sws.av_free(p);
                p = static_cast<std::uint8_t*>(sws.av_malloc(wanted * height));
                if (!p) {
                    plane_stride = plane_rows = 0;
                    sws.sws_freeContext(scaler);
                    scaler = nullptr;
                    return false;
                }
            }
            plane_stride = wanted;
            plane_rows = height;
        }
        // The encoder takes whole blocks: rows past the bottom repeat the last one.
        for (int c = 0; c < 3; ++c) {
            rows[c].resize(to_blocks(height));
            for (std::uint32_t y = 0; y < rows[c].size(); ++y)
                rows[c][y] = plane[c] + std::size_t(std::min(y, height - 1)) * plane_stride;
        }
        return true;
    }

    bool scale(platform::Frame const& frame, std::uint32_t width, std::uint32_t height) {
        if (!prepare_scaler(frame, width, height))
            return false;
        std::uint8_t const* source[4] = {frame.data, nullptr, nullptr, nullptr};
        int source_stride[4] = {int(frame.stride), 0, 0, 0};
        std::uint8_t* target[4] = {plane[0], plane[1], plane[2], nullptr};
        int stride = int(plane_stride);
        int target_stride[4] = {stride, stride, stride, 0};
        if (scaler_library().sws_scale(scaler, source, source_stride, 0, int(frame.height), target, target_stride) != int(height))
            return false;
        // Columns past the right edge repeat the last one, as the encoder does for its own input.
        std::uint32_t padded = to_blocks(width);
        if (padded != width)
            for (auto* p : plane)
                for (std::uint32_t y = 0; y < height; ++y) {
                    auto* row = p + std::size_t(y) * plane_stride;
                    std::memset(row + width, row[width - 1], padded - width);
                }
        return true;
    }

    // Baseline JPEG at `quality`, every component at full resolution: from the planes when `planar`,
    // else from the frame's rows. Only trivially destructible objects live here, for the long jump.
    bool compress(platform::Frame const& frame, std::uint32_t width, std::uint32_t height, int quality,
                  bool planar) {
        if (setjmp(error.jump)) {
            jpeg_destroy_compress(&info);
            created = false;
            return false;
        }
        if (!created) {
            jpeg_create_compress(&info);
            created = true;
            info.dest = &destination.mgr;
        }
        if (destination.buffer.empty())
            destination.buffer.resize(std::size_t(width) * height / 2 + 65536);
        info.image_width = width;
        info.image_height = height;
        if (planar) {
            info.input_components = 3;
            info.in_color_space = JCS_YCbCr;
        } else {
            bool bgrx = frame.layout == platform::PixelLayout::bgrx;
            info.input_components = bgrx ? 4 : 3;
            info.in_color_space = bgrx ? JCS_EXT_BGRX : JCS_RGB;
        }
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        for (int c = 0; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
        info.raw_data_in = planar ? TRUE : FALSE;
        jpeg_start_compress(&info, TRUE);
        if (planar) {
            while (info.next_scanline < info.image_height) {
                JSAMPARRAY components[3] = {&rows[0][info.next_scanline], &rows[1][info.next_scanline],
                                            &rows[2][info.next_scanline]};
                jpeg_write_raw_data(&info, components, block);
            }
        } else {
            while (info.next_scanline < info.image_height) {
                JSAMPROW row = frame.row(info.next_scanline);
                jpeg_write_scanlines(&info, &row, 1);
            }
        }
        jpeg_finish_compress(&info);
        return true;
    }

    JpegError error{};
    jpeg_compress_struct info{};
    bool created = false;
    Destination destination;

    SwsContext* scaler = nullptr;
    std::uint32_t source_width = 0, source_height = 0, scaled_width = 0, scaled_height = 0;
    AVPixelFormat source_format = AV_PIX_FMT_NONE;
    std::uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    std::size_t plane_stride = 0;
    std::uint32_t plane_rows = 0;
    std::vector<JSAMPROW> rows[3];
};

ScreenshotEncoder::ScreenshotEncoder() : state_(std::make_unique<State>()) {}
ScreenshotEncoder::~ScreenshotEncoder() = default;

Result<std::span<std::uint8_t const>> ScreenshotEncoder::encode(platform::Frame const& frame, std::uint32_t width,
                                                                std::uint32_t height, int quality) {
    if (frame.width == 0 || frame.height == 0 || width == 0 || height == 0)
        return failed("the picture is empty");
    bool scaled = width != frame.width || height != frame.height;
    if (scaled && !scaler_library().error.empty())
        return failed(scaler_library().error);
    if (scaled && !state_->scale(frame, width, height))
        return failed("the picture could not be scaled");
    if (!state_->compress(frame, width, height, quality, scaled))
        return failed(state_->error.text);
    return std::span<std::uint8_t const>(state_->destination.buffer.data(), state_->destination.used);
}

}  // namespace orvo::system
