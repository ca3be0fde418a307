// The audio host: capture endpoints, their format, and input streams that deliver raw interleaved
// buffers to callbacks on the host's own thread; and short sounds played on the default output.
// PulseAudio on Linux; an in-process host in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::platform {

enum class AudioErrorKind {
    DeviceBusy,
    DeviceChanged,
    DeviceNotAvailable,
    HostUnavailable,
    InvalidArgument,
    PermissionDenied,
    RealtimeDenied,
    ResourceExhausted,
    StreamInvalidated,
    UnsupportedConfig,
    UnsupportedOperation,
    Xrun,
    BackendSpecific,
    Other,
};

// An error of the audio layer: its kind and, when the layer has one, its own text.
struct AudioError {
    AudioErrorKind kind = AudioErrorKind::Other;
    std::optional<std::string> message;

    // The message when there is one, else the kind's default sentence.
    std::string text() const;
    static std::string_view default_text(AudioErrorKind kind);
};

template <class T>
using AudioResult = Result<T, AudioError>;

// The sample formats a stream may deliver. I24 and U24 are 24-bit values in 32-bit words, I24 sign-extended.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat format);
// Bytes of one stored sample.
std::size_t sample_format_size(SampleFormat format);

struct AudioEndpoint {
    std::string id;  // the host's own identifier (a PulseAudio source name)
    std::optional<std::string> friendly_name;
    std::optional<std::string> description;
};

// An endpoint's own format, as the host mixes it.
struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<SampleFormat> format;  // none: the host's format maps to none of the twelve
    // How much audio one delivered buffer should hold; zero: the host's short default, fine enough for a
    // level meter. A listener that only waits for a sound asks for more, and wakes less often.
    std::uint32_t buffer_ms = 0;
};

struct InputCallbacks {
    // One buffer of interleaved samples in the configured format; never called with zero bytes.
    std::function<void(std::span<std::byte const> data)> data;
    // A stream error while capturing.
    std::function<void(AudioError const& error)> error;
};

// A built input stream; capture runs from `start` until the object is destroyed, which releases the device.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual AudioResult<std::monostate> start() = 0;
};

// A short sound: mono samples from -1 to 1 at `sample_rate`, played from the first to the last.
struct OutputClip {
    std::uint32_t sample_rate = 48'000;
    std::vector<float> samples;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The identifier text of an endpoint: the host's prefix, a colon and the endpoint's id ("pulse:…").
    virtual std::string identifier_text(AudioEndpoint const& endpoint) const = 0;
    // The active capture endpoints, in the host's enumeration order.
    virtual AudioResult<std::vector<AudioEndpoint>> input_endpoints() = 0;
    // The default capture endpoint, none when there is none.
    virtual AudioResult<std::optional<AudioEndpoint>> default_input() = 0;
    virtual AudioResult<InputConfig> default_input_config(AudioEndpoint const& endpoint) = 0;
    // Builds a stream for the endpoint in its own format; the callbacks run on the host's thread.
    virtual AudioResult<std::unique_ptr<InputStream>> build_input(AudioEndpoint const& endpoint, InputConfig const& config,
                                                                  InputCallbacks callbacks) = 0;
    // Plays the clip on the default output and returns once it has been played to its end.
    virtual AudioResult<std::monostate> play(OutputClip const& clip) = 0;
};

}  // namespace orvo::platform
