// Recordings for the speech engines: mono samples converted to 16 kHz, quiet takes raised, and 16-bit
// PCM WAV files with a 44-byte header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace orvo::voice::audio {

inline constexpr std::uint32_t speech_rate = 16'000;

// Exactly ceil(n * 16000 / rate) samples; never fails (a linear interpolation takes over, with a warning).
std::vector<float> resample_to_speech_rate(std::vector<float> const& samples, std::uint32_t rate);
// Raises a take whose peak is under 0.5 towards 0.9, by at most eightfold.
void normalize_level(std::vector<float>& samples);
// The whole file as bytes.
std::vector<std::uint8_t> wav_bytes(std::vector<float> const& samples);
// Creates a new file (never over an existing one or a link), mode 0600, and writes the bytes.
Result<void> write_new_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes);
// The same for a recording.
Result<void> write_wav(std::filesystem::path const& path, std::vector<float> const& samples);

// "mivor-capture-" + 32 hexadecimal digits + ".wav".
std::string capture_file_name();

}  // namespace orvo::voice::audio
