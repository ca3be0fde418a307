/*
 * Maps the audio layer's error kinds and sample formats to fixed English sentences, short names
 * and byte sizes. The lookups are pure switches over string literals and constants, so the
 * returned views stay valid for the whole run and the functions may be called from any thread.
 */
#include "platform/audio_host.h"

namespace orvo::platform {

std::string_view AudioError::default_text(AudioErrorKind kind) {
    using enum AudioErrorKind;
    // The switch has no default label, so a compiler that checks enum switches can point out a
    // kind added without a sentence. Other leaves the switch and shares the general sentence with
    // values outside the enumeration.
    switch (kind) {
        case DeviceBusy:
            return "The requested device is temporarily busy. Another application or stream may be using it.";
        case DeviceChanged:
            return "The audio route changed. The stream was automatically rerouted to a different device.";
        case DeviceNotAvailable:
            return "The requested audio device is not available. It may have been disconnected.";
        case HostUnavailable:
            return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
        case InvalidArgument: return "Invalid input or argument.";
        case PermissionDenied: return "Permission denied. Grant the required access and retry.";
        case RealtimeDenied:
            return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency "
                   "or glitches under load.";
        case ResourceExhausted: return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
        case StreamInvalidated: return "The stream configuration is no longer valid and must be rebuilt.";
        case UnsupportedConfig: return "The requested stream configuration is not supported by the device.";
        case UnsupportedOperation: return "The requested operation is not supported.";
        case Xrun: return "A buffer underrun or overrun occurred.";
        case BackendSpecific: return "The audio backend returned an unclassified error.";
        case Other: break;
    }
    return "An error occurred.";
}

// Only an absent message falls back to the kind's sentence; a message that is present but empty is
// returned as it is.
std::string AudioError::text() const { return message ? *message : std::string(default_text(kind)); }

std::string_view sample_format_name(SampleFormat format) {
    using enum SampleFormat;
    switch (format) {
        case I8: return "i8";
        case I16: return "i16";
        case I24: return "i24";
        case I32: return "i32";
        case I64: return "i64";
        case U8: return "u8";
        case U16: return "u16";
        case U24: return "u24";
        case U32: return "u32";
        case U64: return "u64";
        case F32: return "f32";
        case F64: return "f64";
    }
    return "?";
}

std::size_t sample_format_size(SampleFormat format) {
    using enum SampleFormat;
    switch (format) {
        case I8:
        case U8: return 1;
        case I16:
        case U16: return 2;
        case I24:
        // The 24-bit formats count four bytes because they are stored in 32-bit words: 10 ms of
        // stereo I24 at 48,000 Hz is 480 * 2 * 4 = 3,840 bytes.
        case U24:
        case I32:
        case U32:
        case F32: return 4;
        case I64:
        case U64:
        case F64: return 8;
    }
    // Reached only by a value outside the enumeration; a non-zero size keeps a caller that divides
    // a byte count by it from dividing by zero.
    return 1;
}

}  // namespace orvo::platform
