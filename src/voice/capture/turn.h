// The voice turn: start, stop and cancel of a capture, its watchdog and the late removal of recordings
// nobody transcribed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "voice/capture/loop.h"

namespace orvo {
class App;
}

namespace orvo::voice::capture {

// A running capture: the stop channel of the microphone thread and the two threads.
struct ActiveCapture {
    Sender<StopMessage> stop;
    std::string device_name;
    std::thread microphone;
    std::thread loop;
    std::shared_ptr<std::optional<CaptureOutcome>> outcome;  // set by the loop thread when it ends normally

    ActiveCapture() = default;
    ActiveCapture(ActiveCapture&&) = default;
    ActiveCapture& operator=(ActiveCapture&&) = default;
    ~ActiveCapture();
};

struct CaptureResult {
    std::string path;
    std::uint64_t duration_ms = 0;
    float peak = 0.0f;
    nlohmann::ordered_json to_json() const;
};

struct StartOptions {
    std::optional<std::string> device;
    std::optional<std::uint32_t> silence_ms;
    std::optional<std::uint32_t> max_ms;
};

// Delays that tests shorten.
inline constexpr auto watchdog_margin = std::chrono::seconds(20);
inline constexpr auto recording_lifetime = std::chrono::seconds(180);

Result<void> start(App& app, StartOptions options);
Result<CaptureResult> stop(App& app);
void cancel(App& app);
// Ends a capture: stops the microphone, waits for both threads; none when the loop thread failed.
std::optional<CaptureOutcome> finish(ActiveCapture capture);
bool capturing(App& app);

}  // namespace orvo::voice::capture
