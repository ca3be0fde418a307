/*
 * Builds a mono 16-bit WAV image in memory and pulls the sample bytes back out of one. The writer
 * fills a fixed 44-byte header through the little-endian put helpers. The reader walks the chunks
 * instead, so unknown chunks ahead of the samples are skipped.
 */
#include "common/wav.h"

#include <cstring>

namespace orvo {
namespace {

// Little-endian fields written in place: the header is laid out once, at its fixed offsets.
void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xff);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v & 0xffff));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

void put_tag(std::uint8_t* at, char const (&tag)[5]) { std::memcpy(at, tag, 4); }

std::uint32_t le(std::string_view b, std::size_t at, int n) {
    std::uint32_t v = 0;
    // Starts at the highest byte: the bytes 0x80 0x3E give 0x3E80, which is 16000.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + std::size_t(i)]);
    return v;
}

}  // namespace

std::vector<std::uint8_t> pcm16_wav(std::span<std::int16_t const> samples, std::uint32_t rate) {
    auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out(44 + std::size_t(data_size));
    auto* p = out.data();
    put_tag(p, "RIFF");
    put32(p + 4, 36 + data_size);
    put_tag(p + 8, "WAVE");
    put_tag(p + 12, "fmt ");
    put32(p + 16, 16);
    put16(p + 20, 1);
    put16(p + 22, 1);
    put32(p + 24, rate);
    // Bytes per second, at two bytes a sample: a rate of 16000 gives 32000.
    put32(p + 28, rate * 2);
    put16(p + 32, 2);
    put16(p + 34, 16);
    put_tag(p + 36, "data");
    put32(p + 40, data_size);
    auto* sample = p + 44;
    for (auto s : samples) {
        put16(sample, static_cast<std::uint16_t>(s));
        sample += 2;
    }
    return out;
}

std::optional<std::string> pcm16_data(std::string_view wav, std::uint32_t rate) {
    if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return std::nullopt;
    bool fits = false;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        auto id = wav.substr(at, 4);
        std::size_t size = le(wav, at + 4, 4);
        auto body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > wav.size()) return std::nullopt;
            fits = le(wav, body, 2) == 1 && le(wav, body + 2, 2) == 1 && le(wav, body + 4, 4) == rate &&
                   le(wav, body + 14, 2) == 16;
        } else if (id == "data") {
            // Samples met before a matching format chunk are refused, because `fits` starts out
            // false.
            if (!fits || body + size > wav.size()) return std::nullopt;
            // Clearing the lowest bit keeps whole samples: 7 bytes give 6.
            return std::string(wav.substr(body, size & ~std::size_t{1}));
        }
        // Chunks are padded to an even length, so a size of 5 moves on by 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace orvo
