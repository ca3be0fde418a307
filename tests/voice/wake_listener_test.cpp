// The wake listener on the in-process audio host with the fake speech engine: claps and spoken phrases reach
// the UI once, stale or held detections are dropped, failures pause the phrase, and the microphone is let go
// for a capture and at exit.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "fake_runtime.h"
#include "fakes/fake_audio_host.h"
#include "fakes/shell_fakes.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/processes.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "voice/runtime/catalogue.h"
#include "voice/wake/listener.h"
#include "voice/codes.h"
#include "voice/voice.h"
#include "voice/wake/status.h"
#include "voice/wake/wake.h"

namespace orvo::voice::wake {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t rate = 16000;

// Quiet room noise with sharp decaying bursts (claps) at the given seconds.
std::vector<float> claps_at(double seconds, std::initializer_list<double> at) {
    std::vector<float> out(std::size_t(seconds * rate));
    std::uint64_t state = 12345;
    auto noise = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>((state >> 40) & 0xffffff) / float(1 << 23) - 1.0f;
    };
    for (auto& x : out) x = 0.0005f * noise();
    for (double t : at)
        for (std::size_t i = 0; i < std::size_t(0.06 * rate); ++i)
            out[std::size_t(t * rate) + i] = 0.8f * float(std::exp(-double(i) / rate / 0.012)) * noise();
    return out;
}

class WakeListenerTest : public ::testing::Test {
protected:
    WakeListenerTest() : app(test::TestApp::Options{.run_setup = false}) {
        host->add({.endpoint = {"mic", "Desk Mic", std::nullopt}});
        host->default_id = "mic";
        windows->windows["main"] = {};
        app.app().state().manage<platform::AudioHost>(host);
        app.app().state().manage<core::Clock>(clock);
        app.app().state().manage<core::Windows>(windows);
        EXPECT_TRUE(lib::setup(app.app(), {lib::Subsystem::Settings, lib::Subsystem::Voice, lib::Subsystem::Wake}));
        paths = app.app().state().try_get<storage::AppPaths>();
        wake = state(app.app());
    }
    ~WakeListenerTest() override { shutdown(app.app()); }

    void mode(WakeMode mode) {
        ASSERT_TRUE(settings::update(app.app(), [&](Settings& s) {
            s.voice.wake.mode = mode;
            s.voice.stt.whisperModel = SttModel::Base;
        }));
    }
    // In blocks of 100 ms, as a microphone delivers them.
    void feed(std::vector<float> const& samples) {
        host_script.clear();
        for (std::size_t i = 0; i < samples.size(); i += rate / 10) {
            std::vector<float> block(samples.begin() + i, samples.begin() + std::min(samples.size(), i + rate / 10));
            host_script.push_back(test::f32_bytes(block));
        }
        host->script("mic", host_script);
    }
    // The fake engine as the installed runtime with the small model; `script` is what it plays.
    void install_engine(std::string const& script) { model = test::install_fake_runtime(*paths, script); }
    // Spoken by espeak-ng, as mono floats at the test's rate, with a second of quiet around it.
    std::vector<float> spoken(std::string const& words) {
        auto wav = (scratch.path() / "spoken.wav").string();
        auto raw = (scratch.path() / "spoken.raw").string();
        if (std::system(("espeak-ng -w " + wav + " '" + words + "'").c_str()) != 0) return {};
        if (std::system(("sox " + wav + " -r 16000 -c 1 -e floating-point -b 32 -t raw " + raw).c_str()) != 0) return {};
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<float> speech(bytes.size() / 4);
        std::memcpy(speech.data(), bytes.data(), speech.size() * 4);
        auto out = claps_at(1.0, {});
        out.insert(out.end(), speech.begin(), speech.end());
        auto tail = claps_at(1.0, {});
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
    // Moves the clock and ends the listener's current wait, so it looks at the new time at once.
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        wake_listener(*wake);
    }
    // Ends the fed audio with a failing device, held until `heard_all` lets it go: the listener drops its stream
    // only once it has handled every block before the failure.
    void end_feed_with_failure(std::string const& device = "mic") {
        host_script.push_back(test::FakeAudioHost::Hold{});
        host_script.push_back(platform::AudioError{platform::AudioErrorKind::DeviceNotAvailable, "end of the audio"});
        host->script(device, host_script);
    }
    bool heard_all() {
        host->release();
        return test::eventually([&] { return host->opened().size() == 1 && host->live_streams() == 0; });
    }
    // While the listener idles: it took a wake-up, came round its loop once with what it then saw and waits again.
    bool came_round() {
        for (int i = 0; i < 2; ++i) {
            wake_listener(*wake);
            if (!test::eventually([&] {
                    std::lock_guard lock(wake->thread_lock);
                    return !wake->woken;
                }))
                return false;
        }
        return true;
    }
    std::vector<test::RecordedEvent> wakes() { return app.events().named(wake_event); }
    bool no_leftover_recording() {
        for (auto const& entry : fs::directory_iterator(paths->temp_dir))
            if (entry.path().filename().string().starts_with("mivor-wake-")) return false;
        return true;
    }

    test::TempDir scratch;
    std::shared_ptr<test::FakeAudioHost> host = std::make_shared<test::FakeAudioHost>();
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::shared_ptr<test::FakeWindows> windows = std::make_shared<test::FakeWindows>();
    test::TestApp app;
    std::shared_ptr<storage::AppPaths> paths;
    std::shared_ptr<WakeState> wake;
    fs::path model;
    std::vector<test::FakeAudioHost::Step> host_script;
};

TEST_F(WakeListenerTest, ADoubleClapShowsMainAndIsSentOnce) {
    // A second pair within the cool-down is dropped.
    feed(claps_at(6.0, {1.0, 1.3, 4.0, 4.3}));
    end_feed_with_failure();
    mode(WakeMode::Clap);
    ASSERT_TRUE(test::eventually([&] { return !wakes().empty(); }));
    EXPECT_TRUE(windows->windows["main"].visible);
    EXPECT_TRUE(windows->windows["main"].focused);
    auto status = app.call("wake_status");
    EXPECT_EQ(status.value["listening"], true) << status.value.dump();
    ASSERT_TRUE(heard_all());
    auto sent = wakes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, R"({"kind":"clap","transcript":null,"command":null})");
}

TEST_F(WakeListenerTest, ASpokenPhraseWithARequestIsTranscribedAndSent) {
    install_engine("out hey orvo, lights off\n");
    auto speech = spoken("hey orvo, lights off");
    ASSERT_FALSE(speech.empty()) << "espeak-ng and sox make the phrase";
    feed(speech);
    mode(WakeMode::Phrase);
    ASSERT_TRUE(test::eventually([&] { return !wakes().empty(); }, 10s));
    auto sent = wakes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, R"({"kind":"phrase","transcript":"hey orvo, lights off","command":"Lights off"})");
    EXPECT_TRUE(windows->windows["main"].focused);
    ASSERT_TRUE(test::eventually([&] { return !wake->transcribing.load(); }));
    EXPECT_TRUE(no_leftover_recording());
    std::ifstream log(model.string() + ".log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("mivor-wake-"), std::string::npos) << text;
}

TEST_F(WakeListenerTest, ACaptureTakesTheMicrophoneAndExitKeepsItClosed) {
    feed(claps_at(1.0, {}));
    mode(WakeMode::Clap);
    ASSERT_TRUE(test::eventually([&] { return wake->mic_open.load() && host->live_streams() == 1; }));
    // The hand-off waits for the listener to let go (up to 500 ms), so the microphone is closed when it returns.
    set_push_to_talk(app.app(), true);
    EXPECT_FALSE(wake->mic_open.load());
    EXPECT_EQ(host->live_streams(), 0);
    EXPECT_EQ(app.call("wake_status").value["message"], "Paused while Orvo is listening or speaking.");
    set_push_to_talk(app.app(), false);
    ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 1; }));

    shutdown(app.app());
    EXPECT_EQ(host->live_streams(), 0);
    mode(WakeMode::Both);
    {
        std::lock_guard lock(wake->config_lock);
        EXPECT_FALSE(wake->config.has_value()) << "a setting changed after exit gave the listener work";
    }
    EXPECT_EQ(host->live_streams(), 0);
    EXPECT_FALSE(wake->mic_open.load());
}

TEST_F(WakeListenerTest, TheMicrophoneIsHeldOnlyWhileThereIsSomethingToListenFor) {
    test::LogCapture logs;
    feed(claps_at(1.0, {}));
    // The phrase alone without the offline model: nothing to listen for.
    mode(WakeMode::Phrase);
    ASSERT_TRUE(came_round());
    EXPECT_TRUE(host->opened().empty());
    EXPECT_EQ(app.call("wake_status").value["message"],
              "“Hey Orvo” needs the offline speech model. Download it in Settings → Voice.");
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(wake->config_lock);
        generation = wake->generation;
    }
    // The chime is no business of the listener's.
    ASSERT_TRUE(settings::update(app.app(), [](Settings& s) { s.voice.wake.chime = !s.voice.wake.chime; }));
    {
        std::lock_guard lock(wake->config_lock);
        EXPECT_EQ(wake->generation, generation);
    }
    // The model installed: the listener opens the microphone once the model status is refreshed.
    install_engine("out nothing\n");
    refresh_model_status(app.app());
    ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 1 && wake->mic_open.load(); }));
    EXPECT_EQ(app.call("wake_status").value["listening"], true);

    for (auto off : std::initializer_list<std::function<void(Settings&)>>{
             [](Settings& s) { s.voice.wake.mode = WakeMode::Off; }, [](Settings& s) { s.voice.enabled = false; }}) {
        ASSERT_TRUE(settings::update(app.app(), off));
        ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 0 && !wake->mic_open.load(); }));
        EXPECT_TRUE(logs.has("wake: microphone released (nothing to listen for)"));
        EXPECT_EQ(app.call("wake_status").value["listening"], false);
        ASSERT_TRUE(settings::update(app.app(), [](Settings& s) {
            s.voice.enabled = true;
            s.voice.wake.mode = WakeMode::Phrase;
        }));
        ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 1; }));
    }
}

TEST_F(WakeListenerTest, AForgottenHoldAndAWaitingPhraseEndOnTheClock) {
    feed(claps_at(1.0, {}));
    mode(WakeMode::Clap);
    ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 1; }));
    // The streams opened later hear nothing, so the stall below is timed from their opening, not from whenever
    // the listener got round to a replayed block.
    host->script("mic", {});
    // A capture that never says it ended loses the microphone after 330 s.
    set_push_to_talk(app.app(), true);
    EXPECT_EQ(host->live_streams(), 0);
    advance(329s);
    ASSERT_TRUE(came_round());
    EXPECT_EQ(host->live_streams(), 0);
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 1; }));

    // A bare wake phrase waits 8 s for its request, then goes out alone.
    advance(4s);  // past the hand-over, which makes older utterances stale
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(wake->config_lock);
        generation = wake->generation;
    }
    {
        std::lock_guard lock(wake->pending_lock);
        wake->pending = PendingPhrase{"hey orvo", clock->now(), clock->now(), generation};
    }
    // 11 s without audio: the pass that would send the phrase also finds the stream stalled and reopens it.
    auto opened = host->opened().size();
    advance(7s);
    ASSERT_TRUE(test::eventually([&] { return host->opened().size() > opened; }));
    EXPECT_TRUE(wakes().empty());
    advance(1s);
    ASSERT_TRUE(test::eventually([&] { return !wakes().empty(); }));
    EXPECT_EQ(wakes()[0].text, R"({"kind":"phrase","transcript":"hey orvo","command":null})");
}

TEST_F(WakeListenerTest, StaleSuspendedOrOlderDetectionsAreDropped) {
    mode(WakeMode::Clap);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(wake->config_lock);
        generation = wake->generation;
    }
    WakeEvent clap{"clap", std::nullopt, std::nullopt};
    auto at = clock->now();
    EXPECT_FALSE(emit_wake(*wake, app.app(), clap, generation - 1, at));  // older settings
    EXPECT_TRUE(emit_wake(*wake, app.app(), clap, generation, at));
    clock->advance(1s);
    EXPECT_FALSE(emit_wake(*wake, app.app(), clap, generation, clock->now()));  // cooling down
    clock->advance(3s);
    EXPECT_FALSE(emit_wake(*wake, app.app(), clap, generation, at));  // heard before the last one
    EXPECT_TRUE(emit_wake(*wake, app.app(), clap, generation, clock->now()));
    clock->advance(4s);
    ASSERT_TRUE(app.call("wake_set_suspended", {{"suspended", true}}).ok());
    EXPECT_FALSE(emit_wake(*wake, app.app(), clap, generation, clock->now()));
    EXPECT_EQ(wakes().size(), 2u);
}

TEST_F(WakeListenerTest, AnUtteranceWithoutARateIsTranscribedAsItIs) {
    install_engine("out hello\n");
    mode(WakeMode::Phrase);
    auto engine = runtime::resolve_local_engine(*paths, SttModel::Base);
    ASSERT_TRUE(engine);
    auto heard = phrase::transcribe_utterance(Utterance{std::vector<float>(1600, 0.1f), 0}, *paths, *engine);
    ASSERT_TRUE(heard) << heard.error().text();
    std::ifstream log(model.string() + ".log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    // 44 header bytes and two bytes for each of the 1600 samples: no resampling.
    EXPECT_NE(text.find(" RIFF 3244\n"), std::string::npos) << text;
}

TEST_F(WakeListenerTest, ThreeFailedTranscriptionsPauseThePhraseForAMinute) {
    mode(WakeMode::Phrase);
    listener::TaskInput input{wake, Utterance{std::vector<float>(rate, 0.1f), rate}, *paths,
                              runtime::LocalEngine{paths->bin_dir / "missing-engine", paths->models_dir / "none.bin",
                                                   "Whisper Base", stt::SpeechEngine::Whisper},
                              phrase::build_lexicon("hey mivor", WakeSensitivity::Medium), clock->now(), 1};
    test::LogCapture logs;
    for (int i = 0; i < 2; ++i) {
        wake->transcribing = true;
        listener::phrase_task(app.app(), input);
        EXPECT_FALSE(wake->transcribing.load());
    }
    EXPECT_FALSE(wake->budget.paused_until.has_value());
    EXPECT_EQ(wake->budget.failures, 2u);
    listener::phrase_task(app.app(), input);
    ASSERT_TRUE(wake->budget.paused_until.has_value());
    EXPECT_EQ(*wake->budget.paused_until - clock->now(), 60s);
    EXPECT_EQ(wake->budget.failures, 0u);
    ASSERT_TRUE(wake->model_note.has_value());
    EXPECT_TRUE(wake->model_note->starts_with("“Hey Orvo” is paused for a minute: ")) << *wake->model_note;
    EXPECT_TRUE(logs.has_prefix("wake: transcription failed"));
    EXPECT_TRUE(no_leftover_recording());
}

TEST_F(WakeListenerTest, ASilentMicrophoneIsReopenedAndThenReportedAndAFailedOneRetried) {
    test::LogCapture logs;
    mode(WakeMode::Clap);  // the script is empty: the stream opens and sends nothing
    ASSERT_TRUE(test::eventually([&] { return host->opened().size() == 1; }));
    advance(5s);
    ASSERT_TRUE(test::eventually([&] { return host->opened().size() == 2; }));
    EXPECT_TRUE(logs.has("wake: no audio from the microphone for 5s; reopening"));
    EXPECT_EQ(app.call("wake_status").value["listening"], true);  // a first stall changes nothing shown
    advance(5s);
    std::string const stalled =
        "The microphone isn't sending any sound. Check it in the system sound settings or pick another one in "
        "Settings → Voice. Retrying every few seconds…";
    ASSERT_TRUE(test::eventually([&] { return app.call("wake_status").value["message"] == stalled; }));
    EXPECT_EQ(host->opened().size(), 2u);
    advance(3s);
    ASSERT_TRUE(test::eventually([&] { return host->opened().size() == 3; }));

    // A vanished device ends the stream with a fatal error: reported, and retried 2 s later.
    host->script("mic", {test::f32_bytes(claps_at(0.1, {})),
                         platform::AudioError{platform::AudioErrorKind::DeviceNotAvailable, "unplugged"}});
    advance(5s);  // the third stall in a row waits 6 s
    ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 0; }));
    advance(6s);
    ASSERT_TRUE(test::eventually([&] { return host->opened().size() == 4; }));
    ASSERT_TRUE(test::eventually([&] { return logs.contains("wake: microphone stream failed: "); }));
    ASSERT_TRUE(test::eventually([&] { return host->live_streams() == 0; }));
    EXPECT_EQ(app.call("wake_status").value["message"],
              "The microphone stopped working. Reconnect it or pick another one in Settings → Voice. Retrying every "
              "few seconds…");
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return host->opened().size() == 5; }));
}

TEST_F(WakeListenerTest, TheListenerFollowsANewDefaultAndTheChosenMicrophone) {
    test::LogCapture logs;
    // Live devices keep sending quiet blocks, so that moving the clock makes no stall.
    std::vector<test::FakeAudioHost::Step> live(3000, test::f32_bytes(claps_at(0.01, {})));
    host->add({.endpoint = {"desk", "Desk Mic", std::nullopt}, .script = live, .pace = 50ms});
    host->add({.endpoint = {"usb", "USB Mic", std::nullopt}, .script = live, .pace = 50ms});
    host->default_id = "desk";
    mode(WakeMode::Clap);
    auto is_open = [&](std::size_t count, std::string const& id) {
        auto opened = host->opened();
        return opened.size() == count && opened.back() == id && host->live_streams() == 1;
    };
    auto opened_last = [&](std::size_t count, std::string const& id) { return test::eventually([&] { return is_open(count, id); }); };
    // The device check comes 15 s after the open on the listener's clock; the clock moves on until it came.
    auto switched_to = [&](std::size_t count, std::string const& id) {
        return test::eventually([&] {
            if (is_open(count, id)) return true;
            advance(15s);
            return false;
        });
    };
    ASSERT_TRUE(opened_last(1, "desk"));

    // No microphone chosen: a new system default is taken at the next device check.
    host->default_id = "usb";
    ASSERT_TRUE(switched_to(2, "usb")) << host->opened().size();
    EXPECT_TRUE(logs.has("wake: switching to the new default microphone"));

    // A chosen microphone that is missing: a changed setting reopens at once, on the default, and the
    // listener switches once the chosen one is listed.
    ASSERT_TRUE(settings::update(app.app(), [](Settings& s) { s.voice.inputDevice = "Studio Mic"; }));
    ASSERT_TRUE(opened_last(3, "usb"));
    host->add({.endpoint = {"studio", "Studio Mic", std::nullopt}, .script = live, .pace = 50ms});
    ASSERT_TRUE(switched_to(4, "studio"));
    EXPECT_TRUE(logs.has("wake: switching to the chosen microphone"));

    // The chosen one running is not watched: a new default changes nothing.
    host->default_id = "desk";
    for (int i = 0; i < 5; ++i) {
        advance(15s);
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(host->opened().size(), 4u);
    ASSERT_TRUE(settings::update(app.app(), [](Settings& s) { s.voice.inputDevice.reset(); }));
    ASSERT_TRUE(opened_last(5, "desk"));
    EXPECT_EQ(app.call("wake_status").value["listening"], true);
}

TEST_F(WakeListenerTest, AMissingSoundServerIsShownAndRetriedUntilItIsBack) {
    host->default_error = platform::AudioError{platform::AudioErrorKind::HostUnavailable, "Connection refused"};
    mode(WakeMode::Clap);
    std::string const down = std::string(codes::audio_service_text) + " Retrying every few seconds…";
    ASSERT_TRUE(test::eventually([&] { return app.call("wake_status").value["message"] == down; }));
    EXPECT_EQ(app.call("wake_status").value["listening"], false);
    host->default_error.reset();
    advance(3s);
    ASSERT_TRUE(test::eventually([&] { return app.call("wake_status").value["listening"] == true; }));
    EXPECT_EQ(app.call("wake_status").value["message"], nullptr);
}

TEST_F(WakeListenerTest, ABareWakePhraseWaitsForTheRequestThatFollows) {
    // The engine is slow, so the owner is already speaking again when it answers.
    install_engine("delay 400\nout hey orvo\n");
    auto phrase = spoken("hey orvo");
    auto request = spoken("please open my mail");
    ASSERT_FALSE(phrase.empty() || request.empty());
    // Only the phrase's trailing quiet, cut to 0.6 s, separates the two: the request is under way at the answer.
    phrase.resize(phrase.size() - std::size_t(0.4 * rate));
    phrase.insert(phrase.end(), request.begin() + rate, request.end());
    feed(phrase);
    host->add({.endpoint = {"paced", "Paced Mic", std::nullopt}, .pace = 50ms});
    end_feed_with_failure("paced");
    host->default_id = "paced";
    mode(WakeMode::Phrase);
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(wake->pending_lock);
        return wake->pending.has_value();
    }));
    test::write_text(model.string() + ".script", "out please open my mail\n");
    ASSERT_TRUE(test::eventually([&] { return !wakes().empty(); }, 10s));
    ASSERT_TRUE(heard_all());
    auto sent = wakes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["command"], "Open my mail");
    EXPECT_EQ(sent[0].payload["transcript"], "hey orvo please open my mail");
}

TEST_F(WakeListenerTest, AtMostTwelvePhraseTranscriptionsStartInAMinute) {
    install_engine("out nothing to see\n");
    {
        std::lock_guard lock(wake->budget_lock);
        for (int i = 0; i < 12; ++i) wake->budget.starts.push_back(clock->now());
    }
    feed(spoken("lights off"));
    end_feed_with_failure();
    mode(WakeMode::Phrase);
    ASSERT_TRUE(heard_all());
    {
        std::lock_guard lock(wake->budget_lock);
        EXPECT_EQ(wake->budget.starts.size(), 12u) << "the 13th utterance is skipped";
    }
    EXPECT_FALSE(fs::exists(model.string() + ".log"));
    EXPECT_FALSE(wake->transcribing.load());
    // A minute later the oldest have left the window; the failed stream is reopened and heard again.
    clock->advance(61s);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(model.string() + ".log"); }));
    std::lock_guard lock(wake->budget_lock);
    EXPECT_EQ(wake->budget.starts.size(), 1u);
}

TEST(WakeListenerStart, RemovesOnlyItsOwnLeftoverRecordings) {
    test::TestApp app(test::TestApp::Options{.run_setup = false});
    ASSERT_TRUE(lib::setup(app.app(), {lib::Subsystem::Settings}));
    auto paths = app.app().state().try_get<storage::AppPaths>();
    fs::create_directories(paths->temp_dir);
    for (auto name : {"mivor-wake-1234.wav", "mivor-wake.wav", "mivor-wake-1234.txt", "other.wav"})
        test::write_text(paths->temp_dir / name, "x");
    voice::init(app.app());
    init(app.app());
    EXPECT_FALSE(fs::exists(paths->temp_dir / "mivor-wake-1234.wav"));
    for (auto name : {"mivor-wake.wav", "mivor-wake-1234.txt", "other.wav"}) EXPECT_TRUE(fs::exists(paths->temp_dir / name)) << name;
    shutdown(app.app());
}

}  // namespace
}  // namespace orvo::voice::wake
