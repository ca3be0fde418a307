/*
 * Opens a microphone and turns its raw buffers into mono float blocks on a channel. The host's
 * callbacks convert and send, while the microphone thread reports whether opening worked and then
 * waits to be stopped. The callbacks own the senders of the sample channel, so destroying the
 * stream is what ends the capture loop at the other end. Host errors are translated into coded
 * errors for the caller, or into messages on the channel once streaming.
 */
#include "voice/capture/microphone.h"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/unicode.h"
#include "voice/codes.h"

namespace orvo::voice::capture {
namespace {

// A long buffer: ten deliveries a second instead of fifty.
constexpr std::uint32_t long_buffer_ms = 100;

using platform::AudioError;
using platform::AudioErrorKind;
using platform::SampleFormat;

// Copies the bytes because a raw buffer need not be aligned for T, and reading it through a cast
// pointer would be undefined.
template <class T>
T load(std::byte const* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One stored sample as a float; unsigned formats are centred exactly in integer arithmetic first.
float sample_at(SampleFormat format, std::byte const* at) {
    using enum SampleFormat;
    // Integers are scaled by a power of two so that the lowest value becomes -1.0: for I16, -32768
    // gives -1.0 and 16384 gives 0.5. Float formats pass unscaled and unclamped; the capture meter
    // limits them.
    switch (format) {
        case I8: return static_cast<float>(load<std::int8_t>(at)) * 0x1p-7f;
        case I16: return static_cast<float>(load<std::int16_t>(at)) * 0x1p-15f;
        // Read from a 32-bit container but scaled for 24 bits, so the value must be sign-extended
        // already.
        case I24: return static_cast<float>(load<std::int32_t>(at)) * 0x1p-23f;
        case I32: return static_cast<float>(load<std::int32_t>(at)) * 0x1p-31f;
        case I64: return static_cast<float>(load<std::int64_t>(at)) * 0x1p-63f;
        // Flipping the top bit moves the midpoint to zero: 128 becomes 0, and 0 becomes -128,
        // which is -1.0. The other unsigned widths except U24 do the same.
        case U8: return static_cast<float>(static_cast<std::int8_t>(load<std::uint8_t>(at) ^ 0x80u)) * 0x1p-7f;
        case U16: return static_cast<float>(static_cast<std::int16_t>(load<std::uint16_t>(at) ^ 0x8000u)) * 0x1p-15f;
        case U24:
            // Adding 0xFF800000 subtracts 2^23 modulo 2^32, which also fills the upper byte with
            // the sign: 0x800000 becomes 0, and 0 becomes -2^23. Flipping one bit would not extend
            // the sign.
            return static_cast<float>(static_cast<std::int32_t>(load<std::uint32_t>(at) + 0xFF800000u)) * 0x1p-23f;
        case U32: return static_cast<float>(static_cast<std::int32_t>(load<std::uint32_t>(at) ^ 0x80000000u)) * 0x1p-31f;
        case U64:
            return static_cast<float>(static_cast<std::int64_t>(load<std::uint64_t>(at) ^ 0x8000000000000000ull)) *
                   0x1p-63f;
        case F32: return load<float>(at);
        case F64: return static_cast<float>(load<double>(at));
    }
    return 0.0f;
}

// Escapes quotes and control characters, so a device name stays on one log line.
std::string json_quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::vector<float> convert_block(SampleFormat format, std::uint16_t channels, std::span<std::byte const> data) {
    std::size_t size = platform::sample_format_size(format);
    std::size_t n = data.size() / size;
    std::size_t c = channels == 0 ? 1 : channels;
    // Both divisions round down, dropping an incomplete tail: 10 bytes of 16-bit stereo are 5
    // samples, so 2 frames.
    std::size_t frames = n / c;
    std::vector<float> out;
    out.reserve(frames);
    auto const* at = data.data();
    for (std::size_t i = 0; i < frames; ++i) {
        if (c == 1) {
            out.push_back(sample_at(format, at));
            at += size;
            continue;
        }
        float sum = 0.0f;
        // The channels are averaged, not added, so the mix stays in range: 0.5 and -0.1 give 0.2.
        for (std::size_t ch = 0; ch < c; ++ch, at += size) sum += sample_at(format, at);
        out.push_back(sum / static_cast<float>(c));
    }
    return out;
}

void deliver_block(SampleFormat format, std::uint16_t channels, std::span<std::byte const> data, MicSender const& samples) {
    auto block = convert_block(format, channels, data);
    if (block.empty()) return;
    samples.send(MicSamples{std::move(block)});
}

void forward_stream_error(AudioError const& error, MicSender const& samples) {
    // These three kinds leave the capture running; a fatal one makes the capture meter ask for the
    // end of the turn.
    bool fatal = error.kind != AudioErrorKind::DeviceChanged && error.kind != AudioErrorKind::RealtimeDenied &&
                 error.kind != AudioErrorKind::Xrun;
    samples.send(MicError{error.text(), fatal});
}

AppError classify_mic_error(AudioError const& error, std::string_view action) {
    auto text = error.text();
    // The text is searched before the kind is looked at, so a denial reported under a general kind
    // still gets the permission message. The closing bracket keeps "os error 50)" from matching.
    bool denied = text.find("-2147024891") != std::string::npos || text.find("0x80070005") != std::string::npos ||
                  text.find("os error 5)") != std::string::npos;
    if (denied || error.kind == AudioErrorKind::PermissionDenied)
        return AppError::coded(codes::mic_permission, codes::permission_text);
    switch (error.kind) {
        case AudioErrorKind::DeviceBusy: return AppError::coded(codes::mic_busy, codes::busy_text);
        case AudioErrorKind::DeviceNotAvailable: return AppError::coded(codes::mic_unavailable, codes::unavailable_text);
        case AudioErrorKind::HostUnavailable: return AppError::coded(codes::audio_service, codes::audio_service_text);
        case AudioErrorKind::UnsupportedConfig:
            return AppError::coded(codes::mic_format, fmt::format("The microphone's audio format is not supported ({}).", text));
        // The action completes the sentence "Could not ...", so callers pass a phrase such as
        // "list microphones".
        default: return AppError::coded(codes::mic_error, fmt::format("Could not {}: {}", action, text));
    }
}

// Used both for the device list and for finding the chosen device again, so a change here affects
// which saved names still match.
std::string device_label(platform::AudioHost& host, platform::AudioEndpoint const& endpoint) {
    if (endpoint.friendly_name) return *endpoint.friendly_name;
    if (endpoint.description) return *endpoint.description;
    if (!endpoint.id.empty()) return host.identifier_text(endpoint);
    return "Unknown microphone";
}

Result<MicStream> open_microphone(platform::AudioHost& host, std::optional<std::string> const& device, MicSender samples,
                                  Buffers buffers) {
    std::optional<platform::AudioEndpoint> chosen;
    // A blank name counts as no choice and leads to the default device without a warning.
    std::string name = device ? std::string(unicode::trim(*device)) : std::string();
    if (!name.empty()) {
        if (auto endpoints = host.input_endpoints()) {
            for (auto& endpoint : *endpoints) {
                // Accepts an identifier or a label. The first match wins, so among devices with
                // the same label the earliest is opened.
                if (host.identifier_text(endpoint) == name || device_label(host, endpoint) == name) {
                    chosen = std::move(endpoint);
                    break;
                }
            }
        }
        // A failed endpoint query ends here too: it is treated like a missing device, not as an
        // error.
        if (!chosen)
            log::warn(codes::capture_log_target, "voice: input device {} not found, falling back to the default microphone",
                      json_quoted(name));
    }
    if (!chosen) {
        auto fallback = host.default_input();
        if (!fallback) return classify_mic_error(fallback.error(), "open the microphone");
        // The lookup can succeed and still find no default device, which gets an error of its own.
        if (!*fallback) return AppError::coded(codes::no_microphone, codes::no_microphone_text);
        chosen = std::move(**fallback);
    }
    auto label = device_label(host, *chosen);

    auto config = host.default_input_config(*chosen);
    if (!config) return classify_mic_error(config.error(), "read the microphone format");
    if (!config->format)
        return classify_mic_error(
            AudioError{AudioErrorKind::UnsupportedConfig, "Device audio format could not be mapped to a supported format"},
            "read the microphone format");
    auto format = *config->format;
    if (buffers == Buffers::Long) config->buffer_ms = long_buffer_ms;
    std::uint16_t channels = config->channels == 0 ? 1 : config->channels;

    platform::InputCallbacks callbacks;
    // Each callback holds its own copy of the sender and the format by value, since both run after
    // this function has returned.
    callbacks.data = [format, channels, data_sender = samples](std::span<std::byte const> data) {
        deliver_block(format, channels, data, data_sender);
    };
    callbacks.error = [error_sender = samples](AudioError const& error) { forward_stream_error(error, error_sender); };
    // From here only the callbacks keep the sample channel open, so it can close when they are
    // destroyed.
    samples.reset();
    auto stream = host.build_input(*chosen, *config, std::move(callbacks));
    if (!stream) return classify_mic_error(stream.error(), "open the microphone");
    auto started = (*stream)->start();
    // Returning here destroys the built stream, as it is still owned locally.
    if (!started) return classify_mic_error(started.error(), "start the microphone");
    return MicStream{std::move(*stream), config->sample_rate, std::move(label)};
}

// Sends one message on ready, either the error or the stream's rate and name, then keeps the
// stream alive until told to stop.
void run_microphone_thread(std::shared_ptr<platform::AudioHost> host, MicSender samples, Sender<ReadyMessage> ready,
                           Receiver<StopMessage> stop, std::optional<std::string> device) {
    auto opened = open_microphone(*host, device, std::move(samples));
    if (!opened) {
        ready.send(std::move(opened).release_error());
        return;
    }
    auto stream = std::move(*opened);
    ready.send(MicReady{stream.sample_rate, stream.device_name});
    ready.reset();
    // Also returns when every stop sender is gone, so an owner that disappears ends the recording
    // too.
    stop.recv();
    // Destroyed on the thread that opened it; the senders in its callbacks go with it, which lets
    // the capture loop finish.
    stream.stream.reset();
}

}  // namespace orvo::voice::capture
