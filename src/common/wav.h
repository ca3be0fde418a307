// 16-bit PCM mono WAV files: writing the 44-byte header and data, and finding the samples of one read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

std::vector<std::uint8_t> pcm16_wav(std::span<std::int16_t const> samples, std::uint32_t rate);

// The samples (the data chunk, an odd last byte dropped) of a 16-bit PCM mono WAV file at `rate`, or none for
// any other file.
std::optional<std::string> pcm16_data(std::string_view wav, std::uint32_t rate);

}  // namespace orvo
