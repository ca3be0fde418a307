#include <gtest/gtest.h>

#include "fakes/fake_audio_host.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "voice/codes.h"
#include "voice/sounds.h"
#include "voice/ticks.h"

namespace orvo::voice {
namespace {

using namespace std::chrono_literals;

TEST(IntroTicks, ThreeRisingTicksAtTheRipplesAfterAShortLead) {
    auto clip = sounds::intro_ticks();
    ASSERT_EQ(clip.sample_rate, 48'000u);
    EXPECT_EQ(clip.samples.size(), std::size_t(std::ceil((0.05 + 1.95 + 0.14) * 48'000)));
    auto found = test_ticks::bursts(clip.samples, clip.sample_rate);
    ASSERT_EQ(found.size(), 3u);
    struct Expected {
        double onset;  // seconds from the clip's start, the ripple's delay after the lead
        double frequency;
    };
    Expected const expected[] = {{0.40, 880}, {1.20, 1100}, {2.00, 1320}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The level is crossed a few milliseconds into the rise.
        EXPECT_NEAR(double(found[i].start) / 48'000, expected[i].onset + 0.005, 0.003);
        EXPECT_NEAR(found[i].peak, 0.05, 0.002);
        EXPECT_NEAR(found[i].frequency, expected[i].frequency, expected[i].frequency * 0.03);
    }
    for (float s : clip.samples) ASSERT_LE(std::abs(s), 0.0501f);
    // Between the ticks and after the last, only the floor of the fall is left.
    EXPECT_LE(std::abs(clip.samples[std::size_t(0.9 * 48'000)]), 0.0001f);
    EXPECT_LE(std::abs(clip.samples.back()), 0.0001f);
}

class IntroTicksCommandTest : public ::testing::Test {
protected:
    IntroTicksCommandTest() : app(test::TestApp::Options{.run_setup = false}) {
        app.app().state().manage<platform::AudioHost>(host);
        EXPECT_TRUE(lib::setup(app.app(), {lib::Subsystem::Settings, lib::Subsystem::Voice}));
    }
    // A held sound never outlives the test, so the blocking pool can be joined.
    ~IntroTicksCommandTest() override { host->release(); }

    std::shared_ptr<test::FakeAudioHost> host = std::make_shared<test::FakeAudioHost>();
    test::TestApp app;
};

TEST_F(IntroTicksCommandTest, TheCorePlaysTheTicksOnItsOutputAndAnswersAtOnce) {
    host->hold_play = true;
    auto answer = app.call("intro_ticks_play");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    ASSERT_TRUE(test::eventually([&] { return host->played().size() == 1; }));
    EXPECT_EQ(host->played()[0].samples, sounds::intro_ticks().samples);

    // While they play, more calls are answered and dropped: sounds never queue up.
    EXPECT_TRUE(app.call("intro_ticks_play").ok());
    EXPECT_TRUE(app.call("intro_ticks_play").ok());
    EXPECT_EQ(host->played().size(), 1u);
    host->release();

    // Once played, the next call plays again.
    EXPECT_TRUE(test::eventually([&] {
        EXPECT_TRUE(app.call("intro_ticks_play").ok());
        return host->played().size() >= 2;
    }));
}

TEST_F(IntroTicksCommandTest, WithoutASoundServerOnlyTheSoundIsMissing) {
    test::LogCapture logs;
    host->play_error = platform::AudioError{platform::AudioErrorKind::HostUnavailable, "The PulseAudio server is not available"};
    auto answer = app.call("intro_ticks_play");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    ASSERT_TRUE(test::eventually([&] {
        return logs.has("voice: the intro's ticks were not played: The PulseAudio server is not available");
    }));
    // The failed sound frees the output for the next one (a call made before the failed one has let go of
    // it is dropped, so the call is repeated until one plays; more than one may).
    host->play_error.reset();
    ASSERT_TRUE(test::eventually([&] {
        EXPECT_TRUE(app.call("intro_ticks_play").ok());
        return !host->played().empty();
    }));
}

}  // namespace
}  // namespace orvo::voice
