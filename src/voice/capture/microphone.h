// The microphone: choosing and opening a capture device in its own format, turning every delivered buffer
// into mono float blocks on a channel, and the user-facing codes of audio failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "platform/audio_host.h"
#include "voice/capture/channel.h"

namespace orvo::voice::capture {

// One block of mono samples at the stream's rate; never empty.
struct MicSamples {
    std::vector<float> samples;
};
// A stream error reported while capturing.
struct MicError {
    std::string message;
    bool fatal = true;
};
using MicMessage = std::variant<MicSamples, MicError>;
using MicSender = Sender<MicMessage>;

struct MicStream {
    std::unique_ptr<platform::InputStream> stream;  // capture runs until this is dropped
    std::uint32_t sample_rate = 0;
    std::string device_name;
};

// How often the stream delivers: short buffers for a voice turn, whose level meter and end of speech follow
// the owner closely; long ones for the wake listener, which runs all day and needs only to hear a clap or a
// phrase a tenth of a second later.
enum class Buffers { Short, Long };

// Opens `device` (an identifier text or a label; absent or blank: the default device) and starts it.
Result<MicStream> open_microphone(platform::AudioHost& host, std::optional<std::string> const& device, MicSender samples,
                                  Buffers buffers = Buffers::Short);

// The ready message of the microphone thread: the rate and the device's label, or why it could not open.
struct MicReady {
    std::uint32_t sample_rate = 0;
    std::string device_name;
};
using ReadyMessage = Result<MicReady>;
struct StopMessage {};

// The body of the voice-turn microphone thread: open, report once on `ready`, hold the stream until `stop`
// delivers a message or loses its sender.
void run_microphone_thread(std::shared_ptr<platform::AudioHost> host, MicSender samples, Sender<ReadyMessage> ready,
                           Receiver<StopMessage> stop, std::optional<std::string> device);

// One interleaved buffer of `channels` channels as mono floats (channels averaged; a partial frame ignored).
std::vector<float> convert_block(platform::SampleFormat format, std::uint16_t channels, std::span<std::byte const> data);
// Converts and sends a non-empty block; a gone receiver drops it.
void deliver_block(platform::SampleFormat format, std::uint16_t channels, std::span<std::byte const> data,
                   MicSender const& samples);
void forward_stream_error(platform::AudioError const& error, MicSender const& samples);

AppError classify_mic_error(platform::AudioError const& error, std::string_view action);
std::string device_label(platform::AudioHost& host, platform::AudioEndpoint const& endpoint);

}  // namespace orvo::voice::capture
