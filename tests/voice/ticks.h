// Reading the intro's ticks back out of audio: the bursts above a level, where each starts, its peak and
// its pitch from the sign changes of its first 60 ms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvo::voice::test_ticks {

struct Burst {
    std::size_t start = 0;  // the first sample above the level
    double peak = 0;
    double frequency = 0;
};

inline std::vector<Burst> bursts(std::vector<float> const& samples, std::uint32_t rate, double level = 0.005) {
    std::vector<Burst> out;
    std::size_t const gap = rate / 5;  // quieter than the level for 200 ms ends a burst
    std::size_t last_loud = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < level) continue;
        if (out.empty() || i - last_loud > gap) out.push_back({i, 0, 0});
        last_loud = i;
        out.back().peak = std::max(out.back().peak, double(std::abs(samples[i])));
    }
    for (auto& burst : out) {
        std::size_t const window = rate * 6 / 100;
        std::size_t changes = 0;
        for (std::size_t i = burst.start + 1; i < std::min(samples.size(), burst.start + window); ++i)
            if ((samples[i - 1] < 0) != (samples[i] < 0)) ++changes;
        burst.frequency = double(changes) / 2 / (double(window) / rate);
    }
    return out;
}

}  // namespace orvo::voice::test_ticks
