/*
 * Drives the capture meter and the capture loop with synthetic audio and checks the events they
 * send and the outcome they return. `run` cuts tones and near-silence into blocks, hands them to a
 * CaptureMeter, and records the events plus the sample count at which each autostop came, so tests
 * can state timings as exact sample positions. One test goes through the message channel and
 * `capture_loop` instead. Durations here are sample counts, not waiting time.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fakes/recording.h"
#include "voice/capture/loop.h"

namespace orvo::voice::capture {
namespace {

constexpr std::uint32_t rate = 16'000;
constexpr std::size_t frame = rate / 50;

// A steady tone of amplitude `level` (about -20 dBFS for 0.1), for `ms` milliseconds.
std::vector<float> tone(std::uint32_t ms, float level = 0.1f, std::uint32_t at = rate) {
    std::vector<float> out(std::size_t(at) * ms / 1000);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = level * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / float(at));
    return out;
}
std::vector<float> quiet(std::uint32_t ms, std::uint32_t at = rate) { return tone(ms, 0.0005f, at); }

struct Run {
    CaptureOutcome outcome;
    std::vector<test::RecordedEvent> events;
    // The number of samples received when each autostop was sent.
    std::vector<std::size_t> autostops_after;
};

// Feeds the parts block by block and notes after which sample each autostop came.
Run run(std::vector<std::vector<float>> const& parts, std::uint32_t silence_ms = 1200, std::uint32_t max_ms = 30'000,
        std::uint32_t at = rate, std::size_t block = frame) {
    test::RecordingEmitter events;
    CaptureMeter meter(events, silence_ms, max_ms, at);
    Run out;
    std::size_t sent = 0;
    for (auto const& part : parts) {
        for (std::size_t i = 0; i < part.size(); i += block) {
            auto end = std::min(part.size(), i + block);
            meter.on_block({part.begin() + std::ptrdiff_t(i), part.begin() + std::ptrdiff_t(end)});
            sent += end - i;
            // At most one entry is added per block, at the block's end, so a stop inside a block
            // is reported as that block's last sample.
            if (events.named("voice://autostop").size() > out.autostops_after.size()) out.autostops_after.push_back(sent);
        }
    }
    // `finish` comes before the events are copied, so the closing level event is part of the
    // result.
    out.outcome = meter.finish();
    out.events = events.events();
    return out;
}

std::size_t count(Run const& r, std::string_view name) {
    return std::size_t(std::count_if(r.events.begin(), r.events.end(), [&](auto const& e) { return e.name == name; }));
}

TEST(CaptureLoop, LevelEventsAtThirtyASecondAndAFinalZero) {
    auto r = run({quiet(1000, 48'000)}, 1200, 30'000, 48'000, 960);
    EXPECT_EQ(count(r, "voice://level"), 48'000u / 1600 + 1);
    auto last = r.events.back();
    EXPECT_EQ(last.payload, (nlohmann::json{{"rms", 0.0}, {"speaking", false}}));
    EXPECT_EQ(r.outcome.samples.size(), 48'000u);
    // No speech: the whole take is the window.
    EXPECT_EQ(r.outcome.trim_start, 0u);
    EXPECT_EQ(r.outcome.trim_end, 48'000u);
}

TEST(CaptureLoop, OneSecondOfSpeechStopsOnTheSixtiethQuietFrame) {
    auto r = run({quiet(200), tone(1000), quiet(2000), tone(1000), quiet(2000)});
    ASSERT_EQ(count(r, "voice://autostop"), 1u);
    // 200 ms calibration and floor, 1 s of speech, then 60 frames of 20 ms.
    EXPECT_EQ(r.autostops_after.front(), (10 + 50 + 60) * frame);
}

TEST(CaptureLoop, TwoHundredMillisecondsIsNoise) {
    // Ten loud frames are too few to count as speech, so the quiet after them, though far longer
    // than 1200 ms, has no turn to end.
    auto r = run({quiet(200), tone(200), quiet(3000)});
    EXPECT_EQ(count(r, "voice://autostop"), 0u);
    EXPECT_EQ(r.outcome.trim_end, r.outcome.samples.size());
}

TEST(CaptureLoop, WindowKeepsPreAndPostRoll) {
    // Loud frames 10..60, then silence: the window is 0 .. (61 + 20) frames.
    auto r = run({quiet(200), tone(1020), quiet(3000)});
    // Frame 10 less 15 frames of pre-roll would be negative, so the start is held at 0.
    EXPECT_EQ(r.outcome.trim_start, 0u);
    EXPECT_EQ(r.outcome.trim_end, 81 * frame);
    // Still speaking when the samples stop: the window runs to the end.
    auto open = run({quiet(600), tone(800)});
    EXPECT_EQ(open.outcome.trim_start, (30 - 15) * frame);
    EXPECT_EQ(open.outcome.trim_end, open.outcome.samples.size());
}

TEST(CaptureLoop, MaximumLengthStopsOnTheBlockThatReachesIt) {
    // 1000 ms is 16,000 samples: five blocks of 3000 give 15,000 and the sixth gives 18,000. No
    // speech is needed for this stop.
    auto r = run({quiet(1500)}, 1200, 1000, rate, 3000);
    ASSERT_EQ(r.autostops_after.size(), 1u);
    EXPECT_EQ(r.autostops_after.front(), 18'000u);
}

TEST(CaptureLoop, FatalErrorsStopOnceAndAreReturned) {
    test::RecordingEmitter events;
    auto [tx, rx] = make_channel<MicMessage>();
    tx.send(MicSamples{{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 2.0f, -3.0f}});
    tx.send(MicError{"glitch", false});
    tx.send(MicError{"gone", true});
    tx.send(MicError{"later", true});
    // The loop runs on this thread, so everything is queued first and the sender dropped, which
    // ends the queue.
    tx.reset();
    auto outcome = capture_loop(std::move(rx), events, 1200, 30'000, rate);
    EXPECT_EQ(outcome.samples, (std::vector<float>{0.0f, 0.0f, 1.0f, -1.0f}));
    EXPECT_EQ(outcome.error, "gone");
    EXPECT_EQ(events.named("voice://autostop").size(), 1u);
}

TEST(CaptureLoop, TinyRatesGiveOneSampleFrames) {
    // 40 / 50 rounds down to 0, so a frame has to be held at one sample. 40 / 30 gives one sample
    // per level event, hence 40 events plus the final one.
    auto r = run({std::vector<float>(40, 0.0f)}, 1200, 30'000, 40, 1);
    EXPECT_EQ(count(r, "voice://level"), 41u);
}

}  // namespace
}  // namespace orvo::voice::capture
