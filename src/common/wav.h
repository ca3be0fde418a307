// The 44-byte header and data of a 16-bit PCM mono WAV file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvo {

std::vector<std::uint8_t> pcm16_wav(std::span<std::int16_t const> samples, std::uint32_t rate);

}  // namespace orvo
