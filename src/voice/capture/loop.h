// The capture loop of a voice turn: keeps the microphone's samples, meters them for the level display,
// finds speech in 20-ms frames, asks the UI once to end the turn, and hands back the audio with the
// window that holds the speech when the samples stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice/capture/microphone.h"

namespace orvo {
class EventEmitter;
}

namespace orvo::voice::capture {

struct CaptureOutcome {
    std::vector<float> samples;  // each finite and within -1..1
    std::optional<std::string> error;  // the first fatal stream error
    std::size_t trim_start = 0;
    std::size_t trim_end = 0;
    std::uint32_t rate = 0;
};

// What the loop does with each message, for a caller that feeds it itself.
class CaptureMeter {
public:
    CaptureMeter(EventEmitter& events, std::uint32_t silence_ms, std::uint32_t max_ms, std::uint32_t rate);
    ~CaptureMeter();
    CaptureMeter(CaptureMeter const&) = delete;
    CaptureMeter& operator=(CaptureMeter const&) = delete;
    void on_block(std::vector<float> const& block);
    void on_error(MicError const& error);
    // The final level event and the outcome with its speech window.
    CaptureOutcome finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs until every sender of `samples` is gone. `silence_ms` 400..4000, `max_ms` 1000..300000, `rate` > 0.
CaptureOutcome capture_loop(Receiver<MicMessage> samples, EventEmitter& events, std::uint32_t silence_ms,
                            std::uint32_t max_ms, std::uint32_t rate);

// "voice://level" with `rms` (0..1 on a dB scale) and `speaking`.
void emit_level(EventEmitter& events, double level, bool speaking);

}  // namespace orvo::voice::capture
