// The voice subsystem's error codes, the sentences that go with them and its log targets.
#pragma once

namespace orvo::voice::codes {

// These are pointers, so == between two codes compares addresses, not text. Compare them as
// strings.
inline constexpr char const* network = "network";
inline constexpr char const* network_timeout = "network_timeout";

inline constexpr char const* no_microphone = "no_microphone";
// Returned by start before a device is opened, and by stop when the recording is all zeros and
// consent is denied.
inline constexpr char const* mic_permission = "mic_permission";
inline constexpr char const* mic_busy = "mic_busy";
// start gives this with no_response_text when the device has not answered within ten seconds.
inline constexpr char const* mic_unavailable = "mic_unavailable";
inline constexpr char const* audio_service = "audio_service";
// start gives this for a device that opens with a rate of 0.
inline constexpr char const* mic_format = "mic_format";
// From stop, when the loop thread ended without leaving an outcome.
inline constexpr char const* mic_error = "mic_error";
// Needs both a stream error and less than a tenth of a second of samples; with more, stop carries
// on with what it has.
inline constexpr char const* mic_lost = "mic_lost";
// The peak of the trimmed window was exactly zero. Denied consent is tested first and reported as
// mic_permission.
inline constexpr char const* mic_silent = "mic_silent";
// The slot was empty at a stop: nothing was started, or a cancel, an earlier stop or the watchdog
// had already emptied it.
inline constexpr char const* not_capturing = "not_capturing";
// Judged on the trimmed window, not the whole recording: at 48 000 Hz fewer than 4800 samples are
// refused, however long the microphone was open.
inline constexpr char const* capture_too_short = "capture_too_short";
inline constexpr char const* wav = "wav";

inline constexpr char const* stt_not_installed = "stt_not_installed";
inline constexpr char const* stt_failed = "stt_failed";
inline constexpr char const* stt_timeout = "stt_timeout";
inline constexpr char const* stt_runtime_vcredist = "stt_runtime_vcredist";
inline constexpr char const* stt_file_missing = "stt_file_missing";
inline constexpr char const* eleven_key_missing = "eleven_key_missing";
inline constexpr char const* eleven_quota = "eleven_quota";
inline constexpr char const* eleven_bad_request = "eleven_bad_request";
inline constexpr char const* eleven_key_permission = "eleven_key_permission";
inline constexpr char const* eleven_key_invalid = "eleven_key_invalid";
inline constexpr char const* eleven_voice_not_found = "eleven_voice_not_found";
inline constexpr char const* eleven_rate_limited = "eleven_rate_limited";
inline constexpr char const* eleven_unavailable = "eleven_unavailable";
inline constexpr char const* eleven_error = "eleven_error";
inline constexpr char const* tts_empty = "tts_empty";
inline constexpr char const* fal_network = "fal_network";
inline constexpr char const* fal_key_invalid = "fal_key_invalid";
inline constexpr char const* fal_quota = "fal_quota";
inline constexpr char const* fal_rate_limited = "fal_rate_limited";
inline constexpr char const* fal_error = "fal_error";
inline constexpr char const* disk_full = "disk_full";
inline constexpr char const* download_not_found = "download_not_found";
inline constexpr char const* download_failed = "download_failed";
inline constexpr char const* download_stalled = "download_stalled";
inline constexpr char const* download_corrupt = "download_corrupt";
inline constexpr char const* download_incomplete = "download_incomplete";
inline constexpr char const* runtime_corrupt = "runtime_corrupt";
inline constexpr char const* runtime_busy = "runtime_busy";
inline constexpr char const* stt_runtime_broken = "stt_runtime_broken";
inline constexpr char const* tts_system_failed = "tts_system_failed";

// Has no full stop because stop sets it into a longer sentence that adds its own; one here would
// come out doubled.
inline constexpr char const* permission_text =
    "Allow microphone access for desktop apps in the system settings → Privacy → Microphone";
inline constexpr char const* no_microphone_text =
    "No microphone found. Connect a microphone or headset (and make sure it is enabled in the system sound "
    "settings), then try again.";
// The dash here and the arrows in other sentences are outside ASCII, so these literals need a
// UTF-8 execution character set to reach JSON intact.
inline constexpr char const* busy_text =
    "The microphone is busy — another app is using it exclusively. Close that app and try again.";
inline constexpr char const* unavailable_text =
    "The microphone is not available. Check that it is connected and enabled in the system sound settings.";
inline constexpr char const* audio_service_text =
    "The PulseAudio sound server is not running. Restart it (or your PC) and try again.";
inline constexpr char const* no_response_text =
    "The microphone did not respond. Reconnect it or pick another input device in Settings → Voice.";
inline constexpr char const* invalid_rate_text = "The microphone reported an invalid sample rate.";
inline constexpr char const* not_capturing_text = "The microphone is not recording.";
inline constexpr char const* worker_stopped_text = "The audio worker stopped unexpectedly. Please try again.";
inline constexpr char const* too_short_text =
    "The recording was too short. Keep listening a moment longer and try again.";

inline constexpr char const* stt_not_installed_text = "Download the speech model in Settings → Voice";
inline constexpr char const* eleven_key_missing_text =
    "Add your ElevenLabs API key in Settings → Voice (it is stored encrypted in the Vault).";
inline constexpr char const* stt_timeout_text = "Speech recognition took too long and was stopped.";

// start logs the device and rate under capture_log_target but its "capture started" line under
// this one, so following one capture takes both targets.
inline constexpr char const* log_target = "mivor_lib::voice";
inline constexpr char const* stt_log_target = "mivor_lib::voice::stt";
inline constexpr char const* download_log_target = "mivor_lib::voice::download";
inline constexpr char const* runtime_log_target = "mivor_lib::voice::runtime";
inline constexpr char const* tts_log_target = "mivor_lib::voice::tts::system";
inline constexpr char const* capture_log_target = "mivor_lib::voice::capture";
// A failed play of the intro's ticks is logged here at info level and not returned to the caller.
inline constexpr char const* audio_log_target = "mivor_lib::voice::audio";
inline constexpr char const* wake_log_target = "mivor_lib::voice::wake";

}  // namespace orvo::voice::codes
