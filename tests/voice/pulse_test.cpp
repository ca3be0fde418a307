// The microphone and the wake listener over a PulseAudio server of the test's own: a pipe source fed with
// spoken words, noise and claps at real-time pace (and silent while nothing writes to it), a null sink whose
// monitor must never count as a microphone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio_host_pulse.h"
#include "settings/settings.h"
#include "support/manual_clock.h"
#include "support/processes.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "voice/capture/microphone.h"
#include "voice/capture/turn.h"
#include "voice/codes.h"
#include "voice/sounds.h"
#include "voice/ticks.h"
#include "voice/wake/listener.h"
#include "voice/wake/state.h"
#include "voice/wake/wake.h"

namespace orvo::voice {
namespace {

using namespace std::chrono_literals;

// 48,000 frames a second, two channels, two bytes each: 192,000. It matches the format the pipe
// source is loaded with, so byte counts turn into playing time.
constexpr std::size_t bytes_per_second = 48'000 * 2 * 2;

// Goes through the shell, so callers can use redirection and &&; 0 means the command succeeded.
int run(std::string const& command) { return std::system(command.c_str()); }

std::vector<char> read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Owns one pulseaudio child process with its own home, runtime directory and socket, so a user's
// settings and running server stay out of the test. The constructor returns whether or not the
// server came up; callers assert `ready` before using it.
class PulseServer {
public:
    explicit PulseServer(std::filesystem::path const& dir) : dir_(dir) {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        socket_ = (dir / "native").string();
        fifo_ = (dir / "mic.fifo").string();
        pid_ = ::fork();
        // The child either becomes pulseaudio or leaves through _exit(127), so it never returns
        // into the test program or runs its exit handlers.
        if (pid_ == 0) {
            // putenv keeps the pointer rather than a copy, so both strings have to live until
            // exec.
            auto home = "HOME=" + (dir / "home").string();
            auto run_dir = "XDG_RUNTIME_DIR=" + (dir / "run").string();
            ::putenv(home.data());
            ::putenv(run_dir.data());
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // -n skips the default startup script, so the server starts with just the modules
            // named here: the socket, a null sink and the pipe source.
            auto native = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
            auto pipe = "module-pipe-source source_name=mic file=" + fifo_ + " format=s16le rate=48000 channels=2";
            ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                     "--use-pid-file=no", "-L", native.c_str(), "-L", "module-null-sink sink_name=out", "-L", pipe.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        test::eventually([&] { return ready(); });
    }
    ~PulseServer() { stop(); }

    bool ready() { return pid_ > 0 && run(pactl("info") + " >/dev/null 2>&1") == 0; }
    std::string server() const { return "unix:" + socket_; }
    std::string pactl(std::string const& args) const { return "pactl -s " + server() + " " + args; }
    std::string const& fifo() const { return fifo_; }
    // Can be called more than once: the destructor calls it again after a test has stopped the
    // server itself. Waiting for the child means the server is gone on return.
    void stop() {
        // Guards the kill as well: with -1, from a failed fork or an earlier stop, kill would
        // signal every process the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path dir_;
    std::string socket_;
    std::string fifo_;
    pid_t pid_ = -1;
};

// Writes raw 48 kHz stereo audio into the pipe source at the pace it plays; `after` runs once `at` bytes
// were written.
class Feeder {
public:
    Feeder(std::string fifo, std::vector<char> audio, std::size_t at = 0, std::function<void()> after = {})
        : thread_([this, fifo = std::move(fifo), audio = std::move(audio), at, after = std::move(after)] {
              // Opening a fifo for writing waits until something holds it open for reading, here
              // the pipe source.
              int fd = ::open(fifo.c_str(), O_WRONLY);
              if (fd < 0) return;
              // One fiftieth of a second, 3840 bytes, which is 960 whole four-byte frames, so
              // chunk boundaries don't split a sample.
              constexpr std::size_t chunk = bytes_per_second / 50;
              auto next = std::chrono::steady_clock::now();
              for (std::size_t done = 0; done < audio.size() && !stop_; done += chunk) {
                  // Checked before a chunk is written, so the callback runs at the first chunk
                  // boundary at or past `at`, once, on the feeding thread. If the audio ends
                  // earlier it doesn't run.
                  if (after && done >= at && !fired_) {
                      fired_ = true;
                      after();
                  }
                  auto n = std::min(chunk, audio.size() - done);
                  if (::write(fd, audio.data() + done, n) < 0) break;
                  // The deadline moves on by a fixed step from the last deadline, not from now, so
                  // time spent writing does not add up and slow the pace.
                  next += 20ms;
                  std::this_thread::sleep_until(next);
              }
              ::close(fd);
          }) {}
    // Ends the feeding early: the thread sees the flag at its next chunk, and joining means the
    // callback's captures are not used after the Feeder is gone.
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    bool fired_ = false;
    // Declared last because the thread starts while members are being initialised; the flags it
    // reads have to exist by then.
    std::thread thread_;
};

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (run("command -v pulseaudio >/dev/null && command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
            GTEST_SKIP() << "pulseaudio, espeak-ng or sox is missing (scripts/setup installs them)";
        server = std::make_unique<PulseServer>(dir / "pulse");
        ASSERT_TRUE(server->ready());
        // The null sink's monitor is a source too, so the default is set to the pipe explicitly.
        ASSERT_EQ(run(server->pactl("set-default-source mic")), 0);
        auto wav = (dir / "phrase.wav").string();
        ASSERT_EQ(run("espeak-ng -w " + wav + " 'hello orvo, what is the weather like today'"), 0);
        ASSERT_EQ(run("sox " + wav + " -r 48000 -c 2 -b 16 -e signed-integer -t raw " + (dir / "phrase.raw").string()), 0);
        ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw " + (dir / "noise.raw").string() +
                      " synth 3 whitenoise vol 0.003"),
                  0);
        phrase = read_file(dir / "phrase.raw");
        noise = read_file(dir / "noise.raw");
    }

    std::unique_ptr<test::TestApp> make_app() {
        auto app = std::make_unique<test::TestApp>(test::TestApp::Options{.run_setup = false});
        // The host and the clock go into the app's state before setup, so the subsystems start
        // with the test server and a clock that moves when the fixture moves it.
        app->app().state().manage<platform::AudioHost>(platform::make_pulse_audio_host(server->server()));
        app->app().state().manage<core::Clock>(clock);
        EXPECT_TRUE(lib::setup(app->app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Voice}));
        return app;
    }
    // With the wake listener detecting claps on the default microphone.
    std::unique_ptr<test::TestApp> make_wake_app() {
        auto app = std::make_unique<test::TestApp>(test::TestApp::Options{.run_setup = false});
        app->app().state().manage<platform::AudioHost>(platform::make_pulse_audio_host(server->server()));
        app->app().state().manage<core::Clock>(clock);
        EXPECT_TRUE(lib::setup(app->app(), {lib::Subsystem::Settings, lib::Subsystem::Voice, lib::Subsystem::Wake}));
        EXPECT_TRUE(settings::update(app->app(), [](Settings& s) { s.voice.wake.mode = WakeMode::Clap; }));
        return app;
    }
    // Moves the listener's clock and ends its current wait.
    void advance(test::TestApp& app, std::chrono::milliseconds by) {
        // The clock moves first: a listener woken before that would read the old time and wait
        // again.
        clock->advance(by);
        if (auto wake = wake::state(app.app())) wake::wake_listener(*wake);
    }
    static nlohmann::json wake_status(test::TestApp& app) { return app.call("wake_status").value; }
    // The record streams the server serves, one per open microphone.
    int source_outputs() const {
        // There is one line per stream, so the newlines are counted. If pactl can't be run or
        // can't reach the server the count is 0, so a 0 alone does not prove that streams were
        // closed.
        std::string out;
        if (FILE* p = ::popen((server->pactl("list short source-outputs") + " 2>/dev/null").c_str(), "r")) {
            char buffer[512];
            while (auto n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
            ::pclose(p);
        }
        return int(std::count(out.begin(), out.end(), '\n'));
    }
    // Quiet noise with two claps 300 ms apart, as raw 48 kHz stereo.
    static std::vector<char> clap_pair() {
        constexpr std::size_t rate = 48'000;
        std::vector<std::int16_t> out(3 * rate * 2);
        std::uint64_t state = 99;
        auto noise = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>((state >> 40) & 0xffffff) / double(1 << 23) - 1.0;
        };
        for (std::size_t i = 0; i < out.size() / 2; ++i) {
            double x = 0.0005 * noise();
            for (double at : {1.0, 1.3}) {
                auto start = std::size_t(at * rate);
                // Each clap lasts 60 ms and decays with a 12 ms time constant, so it has fallen to
                // about e^-5, under 1% of its 0.8 peak, when it is cut off. The claps start 300 ms
                // apart and do not overlap.
                if (i >= start && i < start + rate * 6 / 100) x = 0.8 * std::exp(-double(i - start) / rate / 0.012) * noise();
            }
            out[2 * i] = out[2 * i + 1] = std::int16_t(std::lround(x * 32767));
        }
        std::vector<char> bytes(out.size() * 2);
        std::memcpy(bytes.data(), out.data(), bytes.size());
        return bytes;
    }
    // Noise, the phrase, noise.
    std::vector<char> take() const {
        std::vector<char> out(noise.begin(), noise.begin() + bytes_per_second);
        out.insert(out.end(), phrase.begin(), phrase.end());
        // Two seconds of noise follow the phrase, so a turn that ends after 800 ms of silence ends
        // while audio is still arriving.
        out.insert(out.end(), noise.begin(), noise.begin() + 2 * bytes_per_second);
        return out;
    }

    // Members are destroyed in reverse order, so the directory outlives the server whose socket
    // and fifo lie in it.
    test::TempDir dir;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::unique_ptr<PulseServer> server;
    std::vector<char> phrase, noise;
};

TEST_F(PulseTest, ASpokenPhraseEndsTheTurnOnceAndIsRecorded) {
    auto app = make_app();
    auto devices = app->call("audio_input_devices");
    ASSERT_TRUE(devices.ok()) << devices.value.dump();
    ASSERT_EQ(devices.value.size(), 1u) << devices.value.dump();  // the sink's monitor is no microphone
    EXPECT_TRUE(devices.value[0]["isDefault"].get<bool>());

    auto started = app->call("voice_capture_start", {{"silenceMs", 800}});
    ASSERT_TRUE(started.ok()) << started.value.dump();
    {
        Feeder feed(server->fifo(), take());
        EXPECT_TRUE(test::eventually([&] { return !app->events().named("voice://autostop").empty(); }, 10s));
    }
    auto stopped = app->call("voice_capture_stop");
    ASSERT_TRUE(stopped.ok()) << stopped.value.dump();
    EXPECT_EQ(app->events().named("voice://autostop").size(), 1u);
    double phrase_ms = double(phrase.size()) * 1000.0 / bytes_per_second;
    // The take has three seconds of noise around the phrase. Trimming may leave 300 ms before the
    // speech and 400 ms after it, the 15 and 20 frames of 20 ms seen in the loop tests, hence the
    // 700.
    EXPECT_LE(stopped.value["durationMs"].get<double>(), phrase_ms + 700.0);
    EXPECT_GE(stopped.value["durationMs"].get<double>(), phrase_ms / 3);
    EXPECT_TRUE(std::filesystem::exists(stopped.value["path"].get<std::string>()));
}

TEST_F(PulseTest, BlocksArriveInSmallPieces) {
    auto host = platform::make_pulse_audio_host(server->server());
    auto [tx, rx] = capture::make_channel<capture::MicMessage>();
    auto stream = capture::open_microphone(*host, std::nullopt, tx);
    // The stream holds a sender of its own; dropping this one lets the channel end if the stream
    // does.
    tx.reset();
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->sample_rate, 48'000u);
    std::size_t largest = 0, total = 0;
    {
        Feeder feed(server->fifo(), std::vector<char>(noise.begin(), noise.begin() + bytes_per_second));
        while (total < 24'000) {
            auto message = rx.recv_until(std::chrono::steady_clock::now() + 5s);
            ASSERT_TRUE(message);
            if (auto* block = std::get_if<capture::MicSamples>(&*message)) {
                largest = std::max(largest, block->samples.size());
                total += block->samples.size();
            }
        }
    }
    EXPECT_LE(largest, 2'400u);
}

TEST_F(PulseTest, ASourceRemovedMidSpeechStillGivesARecording) {
    auto app = make_app();
    ASSERT_TRUE(app->call("voice_capture_start").ok());
    {
        // One second of noise plus half the phrase puts the removal in the middle of the words,
        // before the trailing silence could end the turn.
        Feeder feed(server->fifo(), take(), bytes_per_second + phrase.size() / 2,
                    [&] { run(server->pactl("unload-module module-pipe-source")); });
        EXPECT_TRUE(test::eventually([&] { return !app->events().named("voice://autostop").empty(); }, 10s));
    }
    auto stopped = app->call("voice_capture_stop");
    ASSERT_TRUE(stopped.ok()) << stopped.value.dump();
    EXPECT_GT(stopped.value["durationMs"].get<int>(), 100);
}

TEST_F(PulseTest, NoServerMeansTheSoundServiceIsDown) {
    auto app = make_app();
    server->stop();
    EXPECT_EQ(app->call("voice_capture_start").code(), codes::audio_service);
    EXPECT_EQ(app->call("audio_input_devices").code(), codes::audio_service);
    auto played = platform::make_pulse_audio_host(server->server())->play(sounds::intro_ticks());
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().kind, platform::AudioErrorKind::HostUnavailable);
}

TEST_F(PulseTest, TheIntroTicksPlayOnTheDefaultOutputToTheirEnd) {
    // What the default sink plays, heard through its monitor.
    auto host = platform::make_pulse_audio_host(server->server());
    // The callback can run while the test reads, so both sides lock. The buffer is declared before
    // the stream so that it outlives it on an early return.
    std::mutex heard_mutex;
    std::vector<float> heard;
    platform::InputCallbacks callbacks;
    callbacks.data = [&](std::span<std::byte const> data) {
        std::lock_guard lock(heard_mutex);
        auto at = heard.size();
        heard.resize(at + data.size() / sizeof(float));
        std::memcpy(heard.data() + at, data.data(), (heard.size() - at) * sizeof(float));
    };
    callbacks.error = [](platform::AudioError const&) {};
    auto monitor = host->build_input({"out.monitor", std::nullopt, std::nullopt},
                                     {1, 48'000, platform::SampleFormat::F32}, std::move(callbacks));
    ASSERT_TRUE(monitor) << monitor.error().text();
    ASSERT_TRUE((*monitor)->start());

    auto clip = sounds::intro_ticks();
    auto played = host->play(clip);
    ASSERT_TRUE(played) << played.error().text();
    // Play returns once the clip has been played: all three ticks are in what the sink has played.
    std::vector<test_ticks::Burst> found;
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(heard_mutex);
        found = test_ticks::bursts(heard, 48'000);
        // Waits for 0.2 s beyond the third onset, 9600 samples, so the last tick is complete
        // before it is measured.
        return found.size() >= 3 && heard.size() > found[2].start + 48'000 / 5;
    }, 10s)) << found.size() << " ticks heard";
    monitor->reset();
    ASSERT_EQ(found.size(), 3u);
    double const onsets[] = {0.40, 1.20, 2.00};
    double const frequencies[] = {880, 1100, 1320};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(found[i].peak, 0.05, 0.01);
        // Five percent keeps the ticks apart: 880 reaches 924 at most, while 1100 starts at 1045.
        EXPECT_NEAR(found[i].frequency, frequencies[i], frequencies[i] * 0.05);
        if (i > 0) {
            // The recording began before the clip did, so onsets are compared as distances from
            // the first tick: 0.8 s and 1.6 s.
            EXPECT_NEAR(double(found[i].start - found[0].start) / 48'000, onsets[i] - onsets[0], 0.01);
        }
    }
}

TEST_F(PulseTest, ASinkThatStopsPlayingCannotHoldTheCaller) {
    // A suspended sink consumes nothing, so waiting for the clip to end would not finish; `play`
    // has to give up with an error.
    ASSERT_EQ(run(server->pactl("suspend-sink out 1")), 0);
    auto played = platform::make_pulse_audio_host(server->server())->play(sounds::intro_ticks());
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().text(), "PulseAudio did not play the sound in time");
}

TEST_F(PulseTest, AWakeMicrophoneWithoutAWriterStallsAndIsReopened) {
    test::LogCapture logs;
    auto app = make_wake_app();
    ASSERT_TRUE(test::eventually([&] { return wake_status(*app)["listening"] == true; }, 10s)) << wake_status(*app).dump();
    ASSERT_TRUE(test::eventually([&] { return source_outputs() == 1; }, 10s));
    // An opening logs this line, so a count of 2 shows a reopening that the status would not,
    // since it still says listening.
    auto listening_on = [&] { return logs.count(wake::listener::log_target, log::Level::Info, "wake: listening on "); };
    EXPECT_EQ(listening_on(), 1u);

    // Nothing writes to the pipe: five seconds without a block are a stall, and the microphone is opened again.
    advance(*app, 5s);
    ASSERT_TRUE(test::eventually([&] { return logs.has("wake: no audio from the microphone for 5s; reopening"); }, 10s));
    ASSERT_TRUE(test::eventually([&] { return listening_on() == 2; }, 10s));
    EXPECT_TRUE(test::eventually([&] { return source_outputs() == 1; }, 10s)) << "the stalled stream was closed";
    EXPECT_EQ(wake_status(*app)["listening"], true);
    EXPECT_EQ(wake_status(*app)["message"], nullptr);

    // The reopened stream hears the microphone once something writes to it.
    {
        Feeder feed(server->fifo(), clap_pair());
        EXPECT_TRUE(test::eventually([&] { return !app->events().named(wake::wake_event).empty(); }, 10s));
    }
    auto sent = app->events().named(wake::wake_event);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["kind"], "clap");
}

TEST_F(PulseTest, AKilledSoundServerIsReportedAndTheWakeListenerReturnsWithIt) {
    auto app = make_wake_app();
    ASSERT_TRUE(test::eventually([&] { return wake_status(*app)["listening"] == true; }, 10s)) << wake_status(*app).dump();
    server->stop();

    // Every retry moves the clock past the listener's next attempt.
    auto advancing_until = [&](std::function<bool()> done) {
        // Each poll moves the clock one second, so retries come due without waiting for them; the
        // 20 s limit is real time. The condition is tested first so that the clock stops moving
        // once it holds.
        return test::eventually([&] {
            if (done()) return true;
            advance(*app, 1s);
            return false;
        }, 20s);
    };
    std::string const down = std::string(codes::audio_service_text) + " Retrying every few seconds…";
    ASSERT_TRUE(advancing_until([&] { return wake_status(*app)["message"] == down; })) << wake_status(*app).dump();
    EXPECT_EQ(wake_status(*app)["listening"], false);

    // The same directory gives the same socket path, so the running app reaches the new server
    // without being told.
    server = std::make_unique<PulseServer>(dir / "pulse");
    ASSERT_TRUE(server->ready());
    ASSERT_EQ(run(server->pactl("set-default-source mic")), 0);
    ASSERT_TRUE(advancing_until([&] { return wake_status(*app)["listening"] == true; })) << wake_status(*app).dump();
    EXPECT_EQ(wake_status(*app)["message"], nullptr);
    EXPECT_TRUE(test::eventually([&] { return source_outputs() == 1; }, 10s));
}

}  // namespace
}  // namespace orvo::voice
