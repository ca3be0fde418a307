/*
 * Runs push-to-talk captures through the app's commands against a fake audio host, a hand-driven
 * clock and a consent flag. A test scripts what the microphone delivers, starts a capture, waits
 * for the delivery and then stops it, checking the answer, the file and the number of live
 * streams. The script must be set before the start, because the stream plays it once opened. File
 * deletion and the watchdog follow the manual clock, so minutes pass at once; the wait for a wake
 * listener takes real time.
 */
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_audio_host.h"
#include "support/manual_clock.h"
#include "support/processes.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "voice/capture/devices.h"
#include "voice/capture/turn.h"
#include "voice/codes.h"
#include "voice/wake/state.h"

namespace orvo::voice {
namespace {

using namespace std::chrono_literals;
using platform::AudioError;
using platform::AudioErrorKind;
using test::f32_bytes;

// A consent answer that a test can flip between start and stop. The flag is atomic so that a
// capture thread may read it while the test writes.
class SwitchableConsent final : public capture::MicConsent {
public:
    bool denied() override { return deny.load(); }
    std::atomic<bool> deny{false};
};

std::vector<float> tone(std::size_t n, float level = 0.3f) {
    std::vector<float> out(n);
    // A step of 0.2 radians gives about 509 Hz at 16 kHz. The steps don't divide the period
    // evenly, so over a second some sample falls almost on the crest and the measured peak comes
    // within 0.001 of the level.
    for (std::size_t i = 0; i < n; ++i) out[i] = level * std::sin(float(i) * 0.2f);
    return out;
}

class VoiceTurnTest : public ::testing::Test {
protected:
    VoiceTurnTest() : app(test::TestApp::Options{.run_setup = false}) {
        host = std::make_shared<test::FakeAudioHost>();
        host->add({.endpoint = {"mic", "Desk Mic", std::nullopt}});
        host->default_id = "mic";
        clock = std::make_shared<test::ManualClock>();
        consent = std::make_shared<SwitchableConsent>();
        app.app().state().manage<platform::AudioHost>(host);
        app.app().state().manage<core::Clock>(clock);
        app.app().state().manage<capture::MicConsent>(consent);
        auto started = lib::setup(app.app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Voice});
        EXPECT_TRUE(started);
    }
    // Closes whatever capture a test left running while the app and the host still exist.
    // Cancelling without a capture succeeds, so this suits every test.
    ~VoiceTurnTest() override { app.call("voice_capture_cancel"); }

    void script(std::vector<test::FakeAudioHost::Step> steps) { host->script("mic", std::move(steps)); }
    // Starts a capture and waits until the device delivered its script.
    void start_and_deliver(nlohmann::json args = nlohmann::json::object(), std::size_t streams = 1) {
        auto started = app.call("voice_capture_start", std::move(args));
        ASSERT_TRUE(started.ok()) << started.value.dump();
        EXPECT_TRUE(started.value.is_null());
        // The count covers all streams opened since the fixture was built, so a second start in
        // one test must pass 2. A failed ASSERT here leaves only this helper, not the calling
        // test.
        ASSERT_TRUE(host->wait_delivered(streams));
    }
    // The watchdog takes the capture from its slot first and closes the microphone after, so idle means both.
    bool wait_until_idle() {
        return test::eventually([&] { return !capture::capturing(app.app()) && host->live_streams() == 0; });
    }

    test::TestApp app;
    std::shared_ptr<test::FakeAudioHost> host;
    std::shared_ptr<test::ManualClock> clock;
    std::shared_ptr<SwitchableConsent> consent;
};

TEST_F(VoiceTurnTest, SpeechBecomesARecordingThatIsDeletedLater) {
    script({f32_bytes(tone(16'000))});
    start_and_deliver();
    auto stopped = app.call("voice_capture_stop");
    ASSERT_TRUE(stopped.ok()) << stopped.value.dump();
    auto keys = std::vector<std::string>();
    for (auto it = stopped.value.begin(); it != stopped.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(stopped.value["durationMs"], 1000);
    EXPECT_NEAR(stopped.value["peak"].get<double>(), 0.3, 1e-3);
    std::filesystem::path path = stopped.value["path"].get<std::string>();
    EXPECT_TRUE(path.filename().string().starts_with("mivor-capture-"));
    ASSERT_TRUE(std::filesystem::exists(path));
    // A 44-byte header and 16'000 samples of two bytes each; at 16 kHz that is the 1000 ms
    // expected above.
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 32'000);
    EXPECT_EQ(host->live_streams(), 0);

    // The recording lives for exactly 180 s: it is still there after 179 and gone one second
    // later.
    clock->advance(179s);
    EXPECT_TRUE(std::filesystem::exists(path));
    clock->advance(1s);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(VoiceTurnTest, StopRefusesTakesWithNothingToTranscribe) {
    struct Case {
        char const* name;
        std::vector<test::FakeAudioHost::Step> steps;
        bool deny_at_stop;
        char const* code;
        std::string message;
    };
    AudioError unplugged{AudioErrorKind::DeviceNotAvailable, "unplugged"};
    // The first two takes hold the same zeros, and only the consent at the stop decides which code
    // comes back. The lost take is 30 ms long, shorter than the 50 ms one refused as too short, so
    // the loss has to be reported ahead of the length.
    Case cases[] = {
        {"digital silence", {f32_bytes(std::vector<float>(16'000, 0.0f))}, false, codes::mic_silent,
         std::string("The microphone recorded only silence. Check that it isn't muted. If it keeps happening: ") +
             codes::permission_text + "."},
        {"silence while denied", {f32_bytes(std::vector<float>(16'000, 0.0f))}, true, codes::mic_permission,
         codes::permission_text},
        {"lost after 30 ms", {f32_bytes(tone(480)), unplugged}, false, codes::mic_lost,
         "The microphone stopped working: unplugged"},
        {"too short", {f32_bytes(tone(800))}, false, codes::capture_too_short, codes::too_short_text},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left consent denied, which would refuse the start.
        consent->deny = false;
        script(c.steps);
        // The host keeps counting opened streams across the cases, so each one waits for one more
        // than before.
        auto delivered = host->opened().size() + 1;
        start_and_deliver(nlohmann::json::object(), delivered);
        consent->deny = c.deny_at_stop;
        auto stopped = app.call("voice_capture_stop");
        EXPECT_EQ(stopped.code(), c.code);
        EXPECT_EQ(stopped.message(), c.message);
        // A refused stop still ends the capture, which leaves the slot free for the next case.
        EXPECT_FALSE(capture::capturing(app.app()));
    }
}

TEST_F(VoiceTurnTest, AFatalErrorAfterTwoSecondsKeepsTheAudio) {
    // 32'000 samples are 2000 ms, enough to keep although the device then fails. The failure shows
    // as one autostop event, and the later stop still returns the recording.
    script({f32_bytes(tone(32'000)), AudioError{AudioErrorKind::DeviceNotAvailable, "unplugged"}});
    start_and_deliver();
    auto stopped = app.call("voice_capture_stop");
    ASSERT_TRUE(stopped.ok()) << stopped.value.dump();
    EXPECT_EQ(stopped.value["durationMs"], 2000);
    EXPECT_EQ(app.events().named("voice://autostop").size(), 1u);
}

TEST_F(VoiceTurnTest, DeniedConsentRefusesTheStartWithoutOpening) {
    consent->deny = true;
    auto started = app.call("voice_capture_start");
    EXPECT_EQ(started.code(), codes::mic_permission);
    EXPECT_TRUE(host->opened().empty());
    EXPECT_FALSE(capture::capturing(app.app()));
}

TEST_F(VoiceTurnTest, OpeningFailuresAnswerTheirCodes) {
    host->default_error = AudioError{AudioErrorKind::HostUnavailable, "Connection refused"};
    EXPECT_EQ(app.call("voice_capture_start").code(), codes::audio_service);
    host->default_error.reset();
    host->default_id.reset();
    EXPECT_EQ(app.call("voice_capture_start").code(), codes::no_microphone);
    // The named device is still found without a default.
    script({});
    // The padded name must be trimmed to match. This capture stays open until the fixture's
    // destructor cancels it.
    EXPECT_TRUE(app.call("voice_capture_start", {{"device", " Desk Mic "}}).ok());
    EXPECT_EQ(app.call("voice_capture_start", {{"silenceMs", "long"}}).code(), "error");
}

TEST_F(VoiceTurnTest, StopAndCancelWithoutACapture) {
    auto stopped = app.call("voice_capture_stop");
    EXPECT_EQ(stopped.code(), codes::not_capturing);
    EXPECT_EQ(stopped.message(), codes::not_capturing_text);
    auto cancelled = app.call("voice_capture_cancel");
    EXPECT_TRUE(cancelled.ok());
    EXPECT_TRUE(cancelled.value.is_null());
}

TEST_F(VoiceTurnTest, ASecondStartReplacesTheFirstAndItsWatchdogStaysQuiet) {
    script({f32_bytes(tone(16'000))});
    // The first watchdog is due at 21 s, the second only minutes later because of its longer
    // maxMs. Advancing 21 s therefore wakes just the first, which must notice that its capture was
    // replaced and leave the new one alone.
    start_and_deliver({{"maxMs", 1000}});
    start_and_deliver({{"maxMs", 300'000}}, 2);
    EXPECT_EQ(host->opened().size(), 2u);
    EXPECT_EQ(host->live_streams(), 1);
    test::LogCapture logs;
    clock->advance(21s);
    ASSERT_TRUE(app.blocking_done()) << "the first capture's watchdog never ran";
    EXPECT_TRUE(capture::capturing(app.app()));
    EXPECT_TRUE(app.call("voice_capture_stop").ok());
    EXPECT_FALSE(logs.contains("never stopped"));
}

TEST_F(VoiceTurnTest, WatchdogClosesAnUnstoppedCapture) {
    script({f32_bytes(tone(1600))});
    test::LogCapture logs;
    start_and_deliver({{"maxMs", 500}});
    // An unchanged number of pending timers shows that nothing has fired 1 ms before the deadline.
    // A maxMs of 500 expires at 21 s just as 1000 does above, which fits a floor of one second
    // plus 20 s of grace.
    auto waiting = clock->pending();
    clock->advance(20'999ms);
    EXPECT_EQ(clock->pending(), waiting) << "the watchdog went off early";
    EXPECT_TRUE(capture::capturing(app.app()));
    clock->advance(1ms);
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(host->live_streams(), 0);
    EXPECT_TRUE(logs.has("voice: a capture was never stopped; closing the microphone"));
    EXPECT_EQ(app.call("voice_capture_stop").code(), codes::not_capturing);
}

TEST_F(VoiceTurnTest, AListenerThatKeepsTheMicrophoneIsWarnedAndPassedBy) {
    auto wake = wake::register_state(app.app());
    // Plays a listener that never lets go, since nothing clears the flag until the test does.
    wake->mic_open = true;
    script({});
    test::LogCapture logs;
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.call("voice_capture_start").ok());
    // Only the lower bound is checked, so a slow machine can't fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_TRUE(logs.has("wake: the listener didn't release the microphone in 500ms; starting push-to-talk anyway"));
    EXPECT_TRUE(capture::capturing(app.app()));
    {
        // The block releases the lock before the cancel below, which clears this same field.
        std::lock_guard lock(wake->config_lock);
        EXPECT_TRUE(wake->push_to_talk_until.has_value());
    }
    wake->mic_open = false;
    EXPECT_TRUE(app.call("voice_capture_cancel").ok());
    std::lock_guard lock(wake->config_lock);
    EXPECT_FALSE(wake->push_to_talk_until.has_value());
}

TEST_F(VoiceTurnTest, DeviceListCommand) {
    host->add({.endpoint = {"usb", "USB Headset", std::nullopt}});
    auto listed = app.call("audio_input_devices");
    ASSERT_TRUE(listed.ok()) << listed.value.dump();
    // The JSON library writes object keys in alphabetical order, so comparing the exact text is
    // stable. It also shows that endpoint ids stay out of the answer.
    EXPECT_EQ(listed.value.dump(), R"([{"isDefault":true,"name":"Desk Mic"},{"isDefault":false,"name":"USB Headset"}])");
}

}  // namespace
}  // namespace orvo::voice
