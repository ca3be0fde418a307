/*
 * Makes, scales, encodes, decodes and compares RGB pictures, as a reference for picture tests. The
 * pictures are tightly packed rows of three bytes per pixel, and every function relies on that
 * layout for its index arithmetic. resize_triangle filters in two passes with tables from
 * weights(), first across, then down. The JPEG functions drive libjpeg, whose errors leave through
 * on_error as exceptions. busy_picture draws a repeatable test image from a seed, and psnr tells
 * how far two pictures of equal size differ.
 */
#include "system/reference_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <jpeglib.h>

namespace orvo::test {
namespace {

// For output position i, w[i][k] is the share of source position start[i] + k. The shares of one
// position add up to 1, apart from float rounding.
struct Weights {
    std::vector<std::uint32_t> start;
    std::vector<std::vector<float>> w;
};

// A tent filter whose support widens with the reduction, so that every source pixel contributes.
Weights weights(std::uint32_t from, std::uint32_t to) {
    Weights out;
    double ratio = double(from) / double(to);
    // Never below 1: when enlarging, the tent keeps a radius of one source pixel, which is plain
    // linear interpolation.
    double support = std::max(1.0, ratio);
    for (std::uint32_t i = 0; i < to; ++i) {
        // Pixel centres lie at half positions. From 4 to 2, ratio and support are 2 and output 0
        // has its centre at 1. Sources 0, 1 and 2 get 0.75, 0.75 and 0.25, and divided by their
        // sum 1.75 that is about 0.43, 0.43 and 0.14.
        double centre = (i + 0.5) * ratio;
        auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        // Cuts the tent off at the picture's edges. Dividing by the sum below makes up for the
        // lost part, so borders do not turn darker.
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
        // Guards the division: without any weight, the first pixel in range counts fully.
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

// Replaces libjpeg's default handler, which ends the process. libjpeg cannot go on after an error
// and expects this function never to return, which the throw satisfies.
[[noreturn]] void on_error(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    throw std::runtime_error(text);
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
            // Rounds to the nearest value. The clamp comes before the narrowing, so a value
            // outside 0 to 255 cannot wrap around.
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_rgb_jpeg(platform::Pixels const& picture, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    err.error_exit = &on_error;
    // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself. It then belongs to
    // the caller, and jpeg_destroy_compress does not free it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Must follow jpeg_set_defaults, which halves the colour resolution. Factors of 1 for all
    // three components keep colour at full resolution, so sharp coloured edges survive.
    for (int c = 0; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes a non-const row but only reads from it.
        auto* row = const_cast<JSAMPLE*>(&picture.rgb[std::size_t(info.next_scanline) * picture.width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Buffer and size are final only after jpeg_finish_compress, and the copy has to be made
    // before the buffer is freed.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

DecodedJpeg decode_jpeg(std::span<std::uint8_t const> jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    err.error_exit = &on_error;
    jpeg_create_decompress(&info);
    DecodedJpeg d;
    // Any libjpeg error arrives here as an exception. The catch frees the decoder's memory before
    // passing it on.
    try {
        jpeg_mem_src(&info, jpeg.data(), jpeg.size());
        jpeg_read_header(&info, TRUE);
        d.components = info.num_components;
        // A greyscale file has one component, so the other entries keep their initial values.
        for (int c = 0; c < 3 && c < info.num_components; ++c) {
            d.h_samp[c] = info.comp_info[c].h_samp_factor;
            d.v_samp[c] = info.comp_info[c].v_samp_factor;
        }
        for (int i = 0; i < 64; ++i) {
            // The tables are known once the header is read. A file with only one table gives zeros
            // for the other.
            d.luma_q[i] = info.quant_tbl_ptrs[0] ? info.quant_tbl_ptrs[0]->quantval[i] : 0;
            d.chroma_q[i] = info.quant_tbl_ptrs[1] ? info.quant_tbl_ptrs[1]->quantval[i] : 0;
        }
        // Set after jpeg_read_header, which chooses its own default, and before
        // jpeg_start_decompress, which fixes the output size used below.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        d.pixels.width = info.output_width;
        d.pixels.height = info.output_height;
        d.pixels.rgb.resize(std::size_t(d.pixels.width) * d.pixels.height * 3);
        while (info.output_scanline < info.output_height) {
            auto* row = &d.pixels.rgb[std::size_t(info.output_scanline) * d.pixels.width * 3];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_destroy_decompress(&info);
    return d;
}

// The same seed gives the same picture with the same standard library. All parts draw from one
// generator, so adding, removing or reordering a draw changes everything drawn after it.
platform::Pixels busy_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    platform::Pixels p;
    p.width = width;
    p.height = height;
    p.rgb.resize(std::size_t(width) * height * 3);
    std::mt19937 random(seed);
    auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        auto* q = &p.rgb[(std::size_t(y) * width + x) * 3];
        q[0] = r;
        q[1] = g;
        q[2] = b;
    };
    // A wallpaper of diagonal gradients under photo-like noise.
    std::uniform_int_distribution<int> noise(-24, 24);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
            // Red grows to the right and green downwards: at width 100 the last column has 255 *
            // 99 / 100 = 252. Blue is a sine wave along the diagonals.
            int r = int(255 * x / std::max(1u, width)), g = int(255 * y / std::max(1u, height)),
                b = int(128 + 127 * std::sin(double(x + y) / 37.0));
            int n = noise(random);
            // Blue takes the noise with the opposite sign, so the noise changes the hue and not
            // just the brightness.
            put(x, y, clamp(r + n), clamp(g + n), clamp(b - n));
        }
    // Windows: a flat panel each, with a title bar, thin rules and lines of "text".
    auto pick = [&](std::uint32_t limit) { return std::uniform_int_distribution<std::uint32_t>(0, limit)(random); };
    // One panel per 120000 pixels and at least four: 1920 by 1080 gives 17.
    std::uint32_t windows = std::max(4u, width * height / 120000);
    for (std::uint32_t w = 0; w < windows; ++w) {
        std::uint32_t ww = 120 + pick(width / 3), wh = 80 + pick(height / 3);
        // A panel larger than the picture starts at 0, where the subtraction would otherwise wrap
        // around. The loops below cut it off at the edge.
        std::uint32_t x0 = pick(width > ww ? width - ww : 0), y0 = pick(height > wh ? height - wh : 0);
        auto shade = static_cast<std::uint8_t>(200 + pick(55));
        // Values in a braced list are evaluated from left to right, so the order of these three
        // draws is fixed.
        auto accent = std::array<std::uint8_t, 3>{std::uint8_t(pick(255)), std::uint8_t(pick(255)),
                                                  std::uint8_t(pick(255))};
        for (std::uint32_t y = y0; y < std::min(height, y0 + wh); ++y)
            for (std::uint32_t x = x0; x < std::min(width, x0 + ww); ++x) {
                // The border is tested first and so also frames the title bar.
                bool title = y < y0 + 18, border = x == x0 || y == y0 || x + 1 == x0 + ww || y + 1 == y0 + wh;
                if (border)
                    put(x, y, 40, 40, 40);
                else if (title)
                    put(x, y, accent[0], accent[1], accent[2]);
                else
                    put(x, y, shade, shade, shade);
            }
        // Glyph-sized strokes on a text baseline grid, dark on the light panel.
        for (std::uint32_t line = y0 + 24; line + 9 < std::min(height, y0 + wh); line += 14)
            for (std::uint32_t x = x0 + 6; x + 6 < std::min(width, x0 + ww); x += 7) {
                // pick includes its limit, so this leaves out one cell in ten on average.
                if (pick(9) == 0)
                    continue;  // a space
                // The 16 random bits repeat over the 45 dots of a 5 by 9 cell. Only dots in the
                // outer columns or in rows 0, 4 and 8 can be set, which gives strokes and not
                // specks.
                auto bits = pick(0xffff);
                for (std::uint32_t gy = 0; gy < 9; ++gy)
                    for (std::uint32_t gx = 0; gx < 5; ++gx)
                        if ((bits >> ((gy * 5 + gx) % 16)) & 1 && (gx == 0 || gy % 4 == 0 || gx == 4))
                            put(x + gx, line + gy, 20, 20, 30);
            }
    }
    return p;
}

// Higher means closer. If every byte differs by 1, the mean square error is 1 and the result about
// 48.1 dB.
double psnr(platform::Pixels const& a, platform::Pixels const& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
        throw std::invalid_argument("psnr of pictures of different sizes");
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    double mse = sum / double(a.rgb.size());
    // Identical pictures would divide by zero, so they get the fixed value 99.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace orvo::test
