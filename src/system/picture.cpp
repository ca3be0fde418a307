#include "system/picture.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace orvo::system {
namespace {

struct Weights {
    std::vector<std::uint32_t> start;
    std::vector<std::vector<float>> w;
};

// A tent filter whose support widens with the reduction, so that every source pixel contributes.
Weights weights(std::uint32_t from, std::uint32_t to) {
    Weights out;
    double ratio = double(from) / double(to);
    double support = std::max(1.0, ratio);
    for (std::uint32_t i = 0; i < to; ++i) {
        double centre = (i + 0.5) * ratio;
        auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, from);
        std::vector<float> w;
        double sum = 0;
        for (auto j = lo; j < hi; ++j) {
            double d = std::abs((j + 0.5 - centre) / support);
            double v = d < 1 ? 1 - d : 0;
            w.push_back(float(v));
            sum += v;
        }
        if (sum <= 0) {
            w.assign(w.size(), 0.0f);
            if (!w.empty())
                w[0] = 1.0f;
        } else {
            for (auto& v : w)
                v = float(v / sum);
        }
        out.start.push_back(static_cast<std::uint32_t>(lo));
        out.w.push_back(std::move(w));
    }
    return out;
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

}  // namespace

platform::Pixels resize_triangle(platform::Pixels const& source, std::uint32_t width, std::uint32_t height) {
    if (width == source.width && height == source.height)
        return source;
    auto wx = weights(source.width, width);
    auto wy = weights(source.height, height);
    // Horizontal pass into floats, then vertical.
    std::vector<float> mid(std::size_t(width) * source.height * 3);
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[3] = {0, 0, 0};
            auto const& w = wx.w[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                auto const* p = &source.rgb[(std::size_t(y) * source.width + wx.start[x] + k) * 3];
                for (int c = 0; c < 3; ++c)
                    acc[c] += w[k] * p[c];
            }
            for (int c = 0; c < 3; ++c)
                mid[(std::size_t(y) * width + x) * 3 + c] = acc[c];
        }
    platform::Pixels out;
    out.width = width;
    out.height = height;
    out.rgb.resize(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        auto const& w = wy.w[y];
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[3] = {0, 0, 0};
            for (std::size_t k = 0; k < w.size(); ++k) {
                auto const* p = &mid[((wy.start[y] + k) * width + x) * 3];
                for (int c = 0; c < 3; ++c)
                    acc[c] += w[k] * p[c];
            }
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return out;
}

Result<std::vector<std::uint8_t>> encode_jpeg(platform::Pixels const& picture, int quality) {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = &on_jpeg_error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return AppError::coded("screenshot_failed", fmt::format("Couldn't encode the screenshot: {}", error.text));
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    for (int c = 0; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(&picture.rgb[std::size_t(info.next_scanline) * picture.width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out;
    out.reserve(std::max<std::size_t>(std::size_t(picture.width) * picture.height / 4, size));
    out.assign(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

std::string base64_encode(std::vector<std::uint8_t> const& bytes) {
    static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        std::uint32_t v = bytes[i] << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace orvo::system
