// The microphone over a PulseAudio server of the test's own: a pipe source fed with spoken words and noise
// at real-time pace, a null sink whose monitor must never count as a microphone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/manual_clock.h"
#include "platform/audio_host_pulse.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "voice/capture/microphone.h"
#include "voice/capture/turn.h"
#include "voice/codes.h"

namespace orvo::voice {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t bytes_per_second = 48'000 * 2 * 2;

int run(std::string const& command) { return std::system(command.c_str()); }

std::vector<char> read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PulseServer {
public:
    explicit PulseServer(std::filesystem::path const& dir) : dir_(dir) {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        socket_ = (dir / "native").string();
        fifo_ = (dir / "mic.fifo").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            auto home = "HOME=" + (dir / "home").string();
            auto run_dir = "XDG_RUNTIME_DIR=" + (dir / "run").string();
            ::putenv(home.data());
            ::putenv(run_dir.data());
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            auto native = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
            auto pipe = "module-pipe-source source_name=mic file=" + fifo_ + " format=s16le rate=48000 channels=2";
            ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                     "--use-pid-file=no", "-L", native.c_str(), "-L", "module-null-sink sink_name=out", "-L", pipe.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 600 && !ready(); ++i) std::this_thread::sleep_for(25ms);
    }
    ~PulseServer() { stop(); }

    bool ready() { return pid_ > 0 && run(pactl("info") + " >/dev/null 2>&1") == 0; }
    std::string server() const { return "unix:" + socket_; }
    std::string pactl(std::string const& args) const { return "pactl -s " + server() + " " + args; }
    std::string const& fifo() const { return fifo_; }
    void stop() {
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
              int fd = ::open(fifo.c_str(), O_WRONLY);
              if (fd < 0) return;
              constexpr std::size_t chunk = bytes_per_second / 50;
              auto next = std::chrono::steady_clock::now();
              for (std::size_t done = 0; done < audio.size() && !stop_; done += chunk) {
                  if (after && done >= at && !fired_) {
                      fired_ = true;
                      after();
                  }
                  auto n = std::min(chunk, audio.size() - done);
                  if (::write(fd, audio.data() + done, n) < 0) break;
                  next += 20ms;
                  std::this_thread::sleep_until(next);
              }
              ::close(fd);
          }) {}
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    bool fired_ = false;
    std::thread thread_;
};

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (run("command -v pulseaudio >/dev/null && command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
            GTEST_SKIP() << "pulseaudio, espeak-ng or sox is missing (scripts/setup installs them)";
        server = std::make_unique<PulseServer>(dir / "pulse");
        ASSERT_TRUE(server->ready());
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
        app->app().state().manage<platform::AudioHost>(platform::make_pulse_audio_host(server->server()));
        app->app().state().manage<vault::Clock>(std::make_shared<test::ManualClock>());
        EXPECT_TRUE(lib::setup(app->app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Voice}));
        return app;
    }
    // Noise, the phrase, noise.
    std::vector<char> take() const {
        std::vector<char> out(noise.begin(), noise.begin() + bytes_per_second);
        out.insert(out.end(), phrase.begin(), phrase.end());
        out.insert(out.end(), noise.begin(), noise.begin() + 2 * bytes_per_second);
        return out;
    }
    static bool wait_for(std::function<bool()> done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    test::TempDir dir;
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
        EXPECT_TRUE(wait_for([&] { return !app->events().named("voice://autostop").empty(); }, 10s));
    }
    auto stopped = app->call("voice_capture_stop");
    ASSERT_TRUE(stopped.ok()) << stopped.value.dump();
    EXPECT_EQ(app->events().named("voice://autostop").size(), 1u);
    double phrase_ms = double(phrase.size()) * 1000.0 / bytes_per_second;
    EXPECT_LE(stopped.value["durationMs"].get<double>(), phrase_ms + 700.0);
    EXPECT_GE(stopped.value["durationMs"].get<double>(), phrase_ms / 3);
    EXPECT_TRUE(std::filesystem::exists(stopped.value["path"].get<std::string>()));
}

TEST_F(PulseTest, BlocksArriveInSmallPieces) {
    auto host = platform::make_pulse_audio_host(server->server());
    auto [tx, rx] = capture::make_channel<capture::MicMessage>();
    auto stream = capture::open_microphone(*host, std::nullopt, tx);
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
        Feeder feed(server->fifo(), take(), bytes_per_second + phrase.size() / 2,
                    [&] { run(server->pactl("unload-module module-pipe-source")); });
        EXPECT_TRUE(wait_for([&] { return !app->events().named("voice://autostop").empty(); }, 10s));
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
}

}  // namespace
}  // namespace orvo::voice
