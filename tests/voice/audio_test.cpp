/*
 * Checks the audio helpers with small inputs whose results can be worked out by hand: resampling
 * to 16,000 Hz, levelling of quiet takes, and the bytes and creation of a WAV file. The file test
 * measures `write_wav` against `wav_bytes`, so it is the byte test that pins the format itself.
 */
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "voice/audio.h"

namespace orvo::voice::audio {
namespace {

TEST(Resample, LengthsFollowTheInputsDuration) {
    struct Case {
        std::size_t n;
        std::uint32_t rate;
        std::size_t want;
    };
    // The expected length is n × 16,000 / rate, and the fractions here go up: 5 samples at 32,000
    // Hz make 2.5 and give 3, 1 sample at 44,100 Hz makes 0.36 and gives 1.
    for (auto c : {Case{48'000, 48'000, 16'000}, Case{44'100, 44'100, 16'000}, Case{1, 44'100, 1}, Case{5, 32'000, 3},
                   Case{1000, 8'000, 2'000}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(resample_to_speech_rate(std::vector<float>(c.n, 0.1f), c.rate).size(), c.want);
    }
    EXPECT_TRUE(resample_to_speech_rate({}, 48'000).empty());
}

TEST(Resample, KeepsTimingAndPassesSpeechRateThrough) {
    std::vector<float> impulse(48'000, 0.0f);
    // Sample 4800 at 48,000 Hz lies at 0.1 s, which is sample 1600 at 16,000 Hz; a filter delay
    // left uncorrected would move the peak.
    impulse[4800] = 1.0f;
    auto out = resample_to_speech_rate(impulse, 48'000);
    auto peak = std::distance(out.begin(), std::max_element(out.begin(), out.end(), [](float a, float b) {
                                  return std::fabs(a) < std::fabs(b);
                              }));
    EXPECT_NEAR(double(peak), 1600.0, 1.0);

    std::vector<float> same = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(resample_to_speech_rate(same, 16'000), same);
    test::LogCapture logs;
    EXPECT_EQ(resample_to_speech_rate(same, 0), same);
    EXPECT_TRUE(logs.contains("FFT resampler unavailable for 0 Hz"));
}

TEST(NormalizeLevel, RaisesQuietTakesOnly) {
    struct Case {
        float peak;
        float want;
    };
    // The gain aims at 0.9 but stops at 8 times: 0.25 needs 3.6 and gets there, 0.01 ends at 0.08.
    // A peak of 0.5 is left as it is, and silence stays silent.
    for (auto c : {Case{0.25f, 0.9f}, Case{0.01f, 0.08f}, Case{0.05f, 0.4f}, Case{0.3f, 0.9f}, Case{0.5f, 0.5f},
                   Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(c.peak);
        std::vector<float> take = {c.peak / 2, -c.peak};
        normalize_level(take);
        EXPECT_NEAR(-take[1], c.want, 1e-6);
    }
}

TEST(WavFile, ExactBytes) {
    auto bytes = wav_bytes({0.5f, 1.5f, -1.5f, -1.0f, 0.0f});
    ASSERT_EQ(bytes.size(), 44u + 10);
    auto u32 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24; };
    auto i16 = [&](std::size_t at) { return std::int16_t(bytes[at] | bytes[at + 1] << 8); };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), 36u + 10);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u32(20), 1u | 1u << 16);
    EXPECT_EQ(u32(24), 16'000u);
    EXPECT_EQ(u32(28), 32'000u);
    EXPECT_EQ(u32(32), 2u | 16u << 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(40), 10u);
    // Samples are scaled by 32,767 and rounded: 0.5 makes 16,383.5 and gives 16,384. Values beyond
    // 1 are clamped first, and -1.0 gives -32,767, not -32,768.
    EXPECT_EQ(i16(44), 16384);
    EXPECT_EQ(i16(46), 32767);
    EXPECT_EQ(i16(48), -32767);
    EXPECT_EQ(i16(50), -32767);
    EXPECT_EQ(i16(52), 0);
}

TEST(WavFile, CreatedPrivatelyAndNeverOverAnotherFile) {
    test::TempDir dir;
    auto path = dir / capture_file_name();
    EXPECT_EQ(path.filename().string().size(), 50u);
    ASSERT_TRUE(write_wav(path, {0.25f, -0.25f}));
    std::ifstream in(path, std::ios::binary);
    std::vector<char> written((std::istreambuf_iterator<char>(in)), {});
    auto want = wav_bytes({0.25f, -0.25f});
    EXPECT_EQ(std::vector<char>(want.begin(), want.end()), written);
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto again = write_wav(path, {0.5f});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), "io");
    auto link = dir / "link.wav";
    // The link's target does not exist, so following the link would create elsewhere.wav.
    std::filesystem::create_symlink(dir / "elsewhere.wav", link);
    EXPECT_FALSE(write_wav(link, {0.5f}));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.wav"));
}

}  // namespace
}  // namespace orvo::voice::audio
