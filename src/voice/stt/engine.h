// The local speech engine: runs one of the two downloaded command-line transcribers on a WAV recording as a
// child process and cleans its output into one line of transcript; and the small helpers its callers share
// (the default thread count, a WAV file's length, the subtitle-credit filter).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orvo::voice::stt {

enum class SpeechEngine : std::uint8_t { Parakeet = 0, Whisper = 1 };

// "Parakeet" or "Whisper", for log lines.
std::string_view engine_name(SpeechEngine engine);

struct EngineRun {
    std::filesystem::path program;
    std::filesystem::path model;
    std::filesystem::path recording;
    std::string language = "auto";  // read by the whisper engine only
    unsigned threads = 1;
    SpeechEngine engine = SpeechEngine::Whisper;
    // The child's environment; empty takes Orvo's own, filtered as for every child.
    std::vector<std::pair<std::string, std::string>> env;
    // Replaces the limit that follows from the recording's length (tests).
    std::optional<std::chrono::milliseconds> time_limit;
};

// Runs the engine to its end on the calling thread (a blocking-pool task) and returns the cleaned transcript,
// possibly empty.
Result<std::string> transcribe_local(EngineRun const& run);

// `stt_runtime_vcredist` naming the library when the system loader could not start the engine (exit 127 with
// its "error while loading shared libraries" line); none otherwise.
std::optional<AppError> missing_library_error(std::optional<int> exit_code, std::string_view stderr_bytes);

// The engine's arguments after the program, for a model file name and a recording argument.
std::vector<std::string> engine_args(SpeechEngine engine, std::string const& model_name,
                                     std::string const& recording_arg, unsigned threads,
                                     std::string const& language);

// The recording's path relative to `workdir` when that path can be written in ASCII: the shared start of the
// two paths is compared component by component, exactly (on this system two spellings name two files).
std::optional<std::string> relative_ascii(std::filesystem::path const& workdir,
                                          std::filesystem::path const& recording);

// The time limit for a recording of the given length (none: unknown): six times the length plus a minute,
// at most fifteen minutes.
std::chrono::milliseconds time_limit_for(std::optional<std::uint64_t> duration_ms);

// The engine's standard output as one transcript line: timestamps, bracketed annotations, sound descriptions
// and subtitle-credit lines removed.
std::string clean_output(std::string_view stdout_bytes);

// True when a transcript line is a subtitle credit that recognisers invent on silence.
bool is_hallucination(std::string_view line);

// The physical cores, at most 16; when unknown, half the logical processors (from four up), 1..16.
unsigned engine_threads();

// A WAV file's length in whole milliseconds; none when it cannot be read as WAV or its rate is 0.
std::optional<std::uint64_t> wav_duration_ms(std::filesystem::path const& path);

// The extension of a temporary copy of the recording: its own, lowercased, when it is 1 to 5 ASCII
// characters after a "." that does not start the name; else "wav".
std::string temp_copy_extension(std::filesystem::path const& recording);

}  // namespace orvo::voice::stt
