// Picture work for screenshots: triangle-filter downscaling, baseline JPEG and Base64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/screen.h"

namespace orvo::system {

platform::Pixels resize_triangle(platform::Pixels const& source, std::uint32_t width, std::uint32_t height);

// Quality 80, three components, no chroma subsampling.
Result<std::vector<std::uint8_t>> encode_jpeg(platform::Pixels const& picture, int quality = 80);

std::string base64_encode(std::vector<std::uint8_t> const& bytes);

}  // namespace orvo::system
