// One side of the wake_cpu benchmark: the core with voice and its wake listener in a throw-away home, the
// offline engine and a model in place (stand-in files; silence never reaches the engine), the wake mode
// set, then idle for the given time. Prints {"mode": …, "seconds": …, "cpuPercent": …, "listening": …}:
// the process's CPU time over the wall time of the idle stretch, in percent of one core.
//
// Usage: bench_wake_cpu --mode both|off [--seconds N]   (the sound server from PULSE_SERVER)
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/app.h"
#include "core/runtime.h"
#include "lib/setup.h"
#include "platform/folders.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "temp_home.h"
#include "voice/runtime/catalogue.h"
#include "voice/wake/state.h"
#include "voice/wake/status.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;
using namespace std::chrono_literals;

[[noreturn]] void die(std::string const& text) {
    std::cerr << "wake_cpu: " << text << std::endl;
    std::exit(1);
}

void write_text(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The runtime's files with their manifest, and the Whisper base model.
void install_engine(storage::AppPaths const& paths) {
    auto folder = voice::runtime::runtime_dir(paths.bin_dir);
    for (auto name : voice::runtime::runtime_files()) write_text(folder / std::string(name), "stand-in");
    write_text(folder / "mivor-runtime.json",
               R"({"tag": "bench", "asset": "whisper-bin-x64.zip", "version": "1.0", "installedAt": "x"})");
    write_text(voice::runtime::model_path(paths.models_dir, SttModel::Base), "model");
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode_name;
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--mode") mode_name = argv[i + 1];
        else if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        else die("unknown argument " + flag);
    }
    if ((mode_name != "both" && mode_name != "off") || seconds <= 0) die("usage: bench_wake_cpu --mode both|off [--seconds N]");
    auto mode = mode_name == "both" ? WakeMode::Both : WakeMode::Off;

    auto home = bench::make_temp_home("orvo-bench-wake");
    if (!home) die("no temporary folder");
    log::init({.dir = {}, .to_stdout = false});

    nlohmann::json out;
    {
        Runtime runtime(Runtime::Options{.async_threads = 4, .blocking_threads = 2});
        App app(runtime, {"orvo"});
        app.state().manage<platform::KnownFolders>(std::make_shared<platform::XdgFolders>());
        if (!lib::setup(app, {lib::Subsystem::Settings, lib::Subsystem::Voice, lib::Subsystem::Wake})) die("start-up failed");
        auto paths = app.state().try_get<storage::AppPaths>();
        if (!paths) die("no program folders");
        install_engine(*paths);
        auto saved = settings::update(app, [&](Settings& s) {
            s.voice.enabled = true;
            s.voice.stt.whisperModel = SttModel::Base;
            s.voice.wake.mode = mode;
        });
        if (!saved) die("the settings were not saved");

        // The listener settles first: the microphone open, both detectors running.
        auto ready = [&] {
            auto status = voice::wake::current_status(app);
            return mode == WakeMode::Off || (status.listening && status.phrase_ready);
        };
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) {
                auto status = voice::wake::current_status(app).serialize();
                die("the listener never started listening: " + status.dump());
            }
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(1s);

        auto cpu_before = cpu_seconds();
        auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        auto cpu = cpu_seconds() - cpu_before;
        auto status = voice::wake::current_status(app);
        out = {{"mode", mode_name}, {"seconds", wall}, {"cpuPercent", 100.0 * cpu / wall}, {"listening", status.listening}};

        voice::wake::shutdown(app);
        runtime.stop();
    }
    std::cout << out.dump() << std::endl;
    fs::remove_all(*home);
    return 0;
}
