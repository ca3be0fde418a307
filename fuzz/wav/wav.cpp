// The WAV reader of recordings sent for recognition: the samples of a 16 kHz 16-bit mono file, none for
// any other, always within the bytes given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/wav.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view wav(reinterpret_cast<char const*>(data), size);
    if (auto samples = orvo::pcm16_data(wav, 16'000); samples && samples->size() > size) __builtin_trap();
    return 0;
}
