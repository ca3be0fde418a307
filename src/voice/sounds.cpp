/*
 * Renders the three ticks into one clip in memory, adding an enveloped sine for each entry of the
 * intro table.
 */
#include "voice/sounds.h"

#include <cmath>
#include <numbers>

namespace orvo::voice::sounds {
namespace {

constexpr double lead_seconds = 0.05;
constexpr double rise_seconds = 0.01;
constexpr double fall_seconds = 0.12;
constexpr double length_seconds = 0.14;
// Must stay above 0: the ramps raise the ratio of peak and floor to a power.
constexpr double floor_gain = 0.0001;
constexpr double peak_gain = 0.05;

struct Tick {
    double offset;
    double frequency;
};

constexpr Tick intro[] = {{0.35, 880}, {1.15, 1100}, {1.95, 1320}};

// The gain `t` seconds into a tick: exponential ramps from the floor to the peak and back to the floor.
double envelope(double t) {
    // Halfway up, at 5 ms, the gain is 0.0001 × √500, about 0.0022.
    if (t < rise_seconds) return floor_gain * std::pow(peak_gain / floor_gain, t / rise_seconds);
    if (t < fall_seconds) return peak_gain * std::pow(floor_gain / peak_gain, (t - rise_seconds) / (fall_seconds - rise_seconds));
    return floor_gain;
}

}  // namespace

platform::OutputClip intro_ticks() {
    platform::OutputClip clip;
    double const rate = clip.sample_rate;
    // The last entry sets the length, 0.05 + 1.95 + 0.14 = 2.14 s, so the table must stay sorted
    // by offset.
    auto const last = intro[std::size(intro) - 1];
    clip.samples.assign(static_cast<std::size_t>(std::ceil((lead_seconds + last.offset + length_seconds) * rate)), 0.0f);
    for (auto const& tick : intro) {
        auto first = static_cast<std::size_t>(std::llround((lead_seconds + tick.offset) * rate));
        auto count = static_cast<std::size_t>(std::llround(length_seconds * rate));
        // Start and count are rounded separately, so the end is checked too.
        for (std::size_t i = 0; i < count && first + i < clip.samples.size(); ++i) {
            double t = static_cast<double>(i) / rate;
            clip.samples[first + i] += static_cast<float>(envelope(t) * std::sin(2 * std::numbers::pi * tick.frequency * t));
        }
    }
    return clip;
}

}  // namespace orvo::voice::sounds
