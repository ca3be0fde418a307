// The yardstick for screenshot output: the scalar float triangle-filter scaler and the RGB-row JPEG
// encoding the capture path used before it took a SIMD scaler, a busy test picture, a JPEG decoder and PSNR.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/screen.h"

namespace orvo::test {

platform::Pixels resize_triangle(platform::Pixels const& source, std::uint32_t width, std::uint32_t height);

// Baseline JPEG from RGB rows: three components, no chroma subsampling.
std::vector<std::uint8_t> encode_rgb_jpeg(platform::Pixels const& picture, int quality);

struct DecodedJpeg {
    platform::Pixels pixels;
    int components = 0;
    int h_samp[3] = {};
    int v_samp[3] = {};
    std::uint16_t luma_q[64] = {};
    std::uint16_t chroma_q[64] = {};
};
DecodedJpeg decode_jpeg(std::span<std::uint8_t const> jpeg);

// A desktop-like picture with everything that is hard to compress: text, thin lines, gradients, flat
// panels, photo-like noise and saturated colour. The same seed gives the same picture.
platform::Pixels busy_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

// The peak signal-to-noise ratio of `b` against `a` over every channel, in dB.
double psnr(platform::Pixels const& a, platform::Pixels const& b);

}  // namespace orvo::test
