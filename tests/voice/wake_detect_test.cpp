// The segmenter and the clap detector over synthetic signals: quiet noise, loud bursts standing in for speech,
// sharp decaying noise bursts as claps, a low thud and a long tone.
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "voice/wake/clap.h"
#include "voice/wake/segmenter.h"

namespace orvo::voice::wake {
namespace {

// A fixed-seed generator, so every run and every platform sees the same signal.
class Noise {
public:
    float next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>((state_ >> 40) & 0xffffff) / float(1 << 23) - 1.0f;  // uniform in [-1, 1)
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

class Signal {
public:
    explicit Signal(std::uint32_t rate) : rate(rate) {}

    std::size_t at(double seconds) const { return static_cast<std::size_t>(std::llround(seconds * rate)); }
    // Uniform noise at `db` dBFS (its RMS) over the whole length.
    Signal& noise(double seconds, float db) {
        samples.resize(std::max(samples.size(), at(seconds)));
        float amplitude = std::pow(10.0f, db / 20.0f) * std::sqrt(3.0f);
        for (auto& x : samples) x = amplitude * noise_.next();
        return *this;
    }
    // Adds noise of RMS `db` dBFS from `from` for `length` seconds.
    Signal& burst(double from, double length, float db) {
        float amplitude = std::pow(10.0f, db / 20.0f) * std::sqrt(3.0f);
        for (auto i = at(from); i < at(from + length) && i < samples.size(); ++i) samples[i] = amplitude * noise_.next();
        return *this;
    }
    // A hand clap: white noise of peak `peak` decaying with a 12 ms time constant over 60 ms.
    Signal& clap(double from, float peak = 0.8f) {
        for (auto i = at(from); i < at(from + 0.06) && i < samples.size(); ++i) {
            double t = double(i - at(from)) / rate;
            samples[i] = peak * static_cast<float>(std::exp(-t / 0.012)) * noise_.next();
        }
        return *this;
    }
    // A 100 Hz knock, as loud as a clap and as short, but dull.
    Signal& thud(double from) {
        for (auto i = at(from); i < at(from + 0.06) && i < samples.size(); ++i) {
            double t = double(i - at(from)) / rate;
            samples[i] = 0.8f * static_cast<float>(std::exp(-t / 0.012) * std::sin(2 * std::numbers::pi * 100 * t));
        }
        return *this;
    }
    Signal& tone(double from, double length, double hz) {
        for (auto i = at(from); i < at(from + length) && i < samples.size(); ++i) {
            double t = double(i - at(from)) / rate;
            samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t));
        }
        return *this;
    }

    std::uint32_t rate;
    std::vector<float> samples;

private:
    Noise noise_;
};

// Where each detection completed: the number of samples pushed when the block reporting it ended, for
// blocks of `block` samples (0: the whole signal at once).
std::vector<std::size_t> claps(Signal const& signal, WakeSensitivity sensitivity, std::size_t block = 1) {
    ClapDetector detector(signal.rate, sensitivity);
    std::vector<std::size_t> out;
    if (block == 0) block = signal.samples.size();
    for (std::size_t i = 0; i < signal.samples.size(); i += block) {
        auto n = std::min(block, signal.samples.size() - i);
        for (auto k = detector.push(std::span(signal.samples).subspan(i, n)); k > 0; --k) out.push_back(i + n);
    }
    return out;
}

struct Cut {
    std::size_t pushed;  // samples pushed when it was returned
    Utterance utterance;
};

std::vector<Cut> utterances(Signal const& signal, WakeSensitivity sensitivity, std::size_t block = 1) {
    SpeechSegmenter segmenter(signal.rate, sensitivity);
    std::vector<Cut> out;
    if (block == 0) block = signal.samples.size();
    for (std::size_t i = 0; i < signal.samples.size(); i += block) {
        auto n = std::min(block, signal.samples.size() - i);
        if (auto u = segmenter.push(std::span(signal.samples).subspan(i, n))) out.push_back({i + n, std::move(*u)});
    }
    return out;
}

TEST(SpeechSegmenter, CutsAPhraseWithItsMarginsAndDropsAShortWord) {
    constexpr std::uint32_t rate = 16000;
    constexpr std::size_t frame = rate / 50;
    Signal phrase(rate);
    phrase.noise(4.0, -70).burst(0.5, 2.0, -20);  // frames 25 to 124 loud
    auto cuts = utterances(phrase, WakeSensitivity::Medium);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].utterance.rate, rate);
    // 250 ms before the first loud frame, 150 ms after the last voiced one: 2.4 s.
    EXPECT_EQ(cuts[0].utterance.samples.size(), 2 * rate + rate / 4 + rate * 150 / 1000);
    EXPECT_EQ(cuts[0].utterance.samples.front(), phrase.samples[phrase.at(0.25)]);
    // Handed over when the 24th quiet frame after the last voiced one closes: 480 ms later.
    EXPECT_EQ(cuts[0].pushed, (125 + 24) * frame);

    Signal word(rate);
    word.noise(3.0, -70).burst(0.5, 0.3, -20);
    EXPECT_TRUE(utterances(word, WakeSensitivity::Medium).empty());

    Signal endless(rate);
    endless.noise(9.0, -70).burst(0.5, 6.5, -20);
    EXPECT_TRUE(utterances(endless, WakeSensitivity::Medium).empty());
}

TEST(SpeechSegmenter, CalibratesFirstAndResumesWithTheFloorItLearnt) {
    constexpr std::uint32_t rate = 16000;
    // Loud from the first sample: the calibration takes it for the room, clamped to -40 dB.
    Signal loud_room(rate);
    loud_room.noise(0.1, -20);
    SpeechSegmenter segmenter(rate, WakeSensitivity::Medium);
    segmenter.push(loud_room.samples);
    EXPECT_FALSE(segmenter.in_speech());
    EXPECT_FLOAT_EQ(segmenter.noise_floor(), -40.0f);

    std::vector<float> silence(rate / 10, 0.0f);
    SpeechSegmenter quiet(rate, WakeSensitivity::Medium);
    quiet.push(silence);
    EXPECT_FLOAT_EQ(quiet.noise_floor(), -90.0f);

    // A resumed copy starts listening at once: three loud frames make speech.
    auto resumed = SpeechSegmenter::resume(quiet);
    EXPECT_FLOAT_EQ(resumed.noise_floor(), -90.0f);
    Signal speech(rate);
    speech.noise(0.06, -20);
    resumed.push(speech.samples);
    EXPECT_TRUE(resumed.in_speech());
    // One that never finished its calibration calibrates anew.
    SpeechSegmenter fresh(rate, WakeSensitivity::Medium);
    fresh.push(std::vector<float>(rate / 50, 0.0f));
    auto recalibrating = SpeechSegmenter::resume(fresh);
    recalibrating.push(speech.samples);
    EXPECT_FALSE(recalibrating.in_speech());
}

TEST(ClapDetector, ReportsATwoClapPairOnceAfterItsSettleTime) {
    constexpr std::uint32_t rate = 16000;
    constexpr std::size_t frame = rate / 100;
    Signal pair(rate);
    pair.noise(4.0, -70).clap(1.0).clap(1.3);
    // The second clap begins at frame 130; gap 30 frames, settle 30 + 15.
    EXPECT_EQ(claps(pair, WakeSensitivity::Medium), std::vector<std::size_t>{(130 + 45 + 1) * frame});

    // A third clap cancels the pair and locks claps out for 1.5 s from its onset.
    Signal three(rate);
    three.noise(6.0, -70).clap(1.0).clap(1.3).clap(1.6).clap(2.2).clap(2.5);
    EXPECT_TRUE(claps(three, WakeSensitivity::Medium).empty());
    // Later, after a quiet while, a pair counts again.
    three.clap(4.5).clap(4.8);
    EXPECT_EQ(claps(three, WakeSensitivity::Medium).size(), 1u);

    // Once reported, no clap may start for 2.5 s.
    Signal again(rate);
    again.noise(6.0, -70).clap(0.5).clap(0.8).clap(2.0).clap(2.3);
    EXPECT_EQ(claps(again, WakeSensitivity::Medium).size(), 1u);
}

TEST(ClapDetector, RefusesWhatIsNotAPairOfClaps) {
    constexpr std::uint32_t rate = 16000;
    // The second clap 15 dB louder than the first: within 18 dB only at high sensitivity.
    Signal uneven(rate);
    uneven.noise(3.0, -70).clap(1.0, 0.16f).clap(1.3, 0.16f * std::pow(10.0f, 15.0f / 20.0f));
    EXPECT_TRUE(claps(uneven, WakeSensitivity::Low).empty());
    EXPECT_TRUE(claps(uneven, WakeSensitivity::Medium).empty());
    EXPECT_EQ(claps(uneven, WakeSensitivity::High).size(), 1u);

    Signal thuds(rate);
    thuds.noise(3.0, -70).thud(1.0).thud(1.3);
    EXPECT_TRUE(claps(thuds, WakeSensitivity::High).empty());

    Signal clap_then_tone(rate);
    clap_then_tone.noise(3.0, -70).clap(1.0).tone(1.3, 0.5, 3000);
    EXPECT_TRUE(claps(clap_then_tone, WakeSensitivity::High).empty());

    // Sound just before the first clap keeps it from starting a pair.
    Signal busy(rate);
    busy.noise(3.0, -70).burst(0.55, 0.25, -20).clap(1.0).clap(1.3);
    EXPECT_TRUE(claps(busy, WakeSensitivity::Medium).empty());
}

TEST(WakeDetectors, GiveTheSameResultsForAnyBlockSizeAndRate) {
    for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        Signal signal(rate);
        signal.noise(6.0, -70).clap(1.0).clap(1.3).burst(3.0, 1.5, -20);
        // Per sample, each result comes with the sample that completed it.
        auto per_sample_claps = claps(signal, WakeSensitivity::Medium, 1);
        auto per_sample_cuts = utterances(signal, WakeSensitivity::Medium, 1);
        ASSERT_EQ(per_sample_claps.size(), 1u);
        ASSERT_EQ(per_sample_cuts.size(), 1u);
        EXPECT_EQ(per_sample_claps[0], (std::size_t(130 + 45) + 1) * (rate / 100));
        for (std::size_t block : {std::size_t(160), std::size_t(1000), std::size_t(0)}) {
            SCOPED_TRACE(block);
            // Reported at the end of the block that holds the completing sample.
            auto size = signal.samples.size();
            auto block_end = [&](std::size_t pushed) {
                return block == 0 ? size : std::min((pushed + block - 1) / block * block, size);
            };
            EXPECT_EQ(claps(signal, WakeSensitivity::Medium, block),
                      std::vector<std::size_t>{block_end(per_sample_claps[0])});
            auto cuts = utterances(signal, WakeSensitivity::Medium, block);
            ASSERT_EQ(cuts.size(), 1u);
            EXPECT_EQ(cuts[0].pushed, block_end(per_sample_cuts[0].pushed));
            EXPECT_EQ(cuts[0].utterance.samples, per_sample_cuts[0].utterance.samples);
        }
    }
}

TEST(WakeDetectors, TakeNonFiniteSamplesForSilence) {
    std::vector<float> bad(16000, std::numeric_limits<float>::quiet_NaN());
    bad[100] = std::numeric_limits<float>::infinity();
    SpeechSegmenter segmenter(16000, WakeSensitivity::High);
    EXPECT_FALSE(segmenter.push(bad));
    EXPECT_FALSE(segmenter.in_speech());
    EXPECT_FLOAT_EQ(segmenter.noise_floor(), -100.0f);  // calibrated at -90, then sinking to its bottom
    ClapDetector detector(16000, WakeSensitivity::High);
    EXPECT_EQ(detector.push(bad), 0u);
    // Rates below 100 Hz give one-sample frames and still run.
    ClapDetector slow(50, WakeSensitivity::High);
    EXPECT_EQ(slow.push(bad), 0u);
}

}  // namespace
}  // namespace orvo::voice::wake
