/*
 * Runs an external speech engine on one recording and turns what it prints into a single line of
 * text. transcribe_local is the main path: it works from the model's folder, hands over both file
 * names in ASCII relative to it, derives a time limit from the WAV length, runs the process and
 * passes stdout through clean_output. Failed runs come back as coded errors. missing_library_error
 * also serves the runtime's self-test, so both explain a missing library alike.
 */
#include "voice/stt/engine.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "claude/connection.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "platform/process.h"
#include "voice/audio.h"
#include "voice/codes.h"

namespace orvo::voice::stt {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool is_ascii(std::string_view text) {
    // char may be signed, and bytes from 0x80 up would then be negative and pass the test without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// False for components that are not a real name. relative_ascii counts one ".." per folder, which
// would go wrong for "." or "..".
bool plain_name(fs::path const& part) {
    auto text = part.native();
    return !text.empty() && text != "/" && text != "." && text != "..";
}

std::string last_nonempty_line(std::string_view bytes) {
    auto text = unicode::to_utf8_lossy(bytes);
    std::string last;
    for (auto line : split_lines(text)) {
        auto trimmed = unicode::trim(line);
        if (!trimmed.empty()) last = std::move(trimmed);
    }
    return last;
}

// The loader's "error while loading shared libraries: NAME: cannot open …" names what is missing.
std::optional<std::string> missing_library(std::string_view stderr_bytes) {
    static constexpr std::string_view marker = "error while loading shared libraries: ";
    auto at = stderr_bytes.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = stderr_bytes.substr(at + marker.size());
    // "libfoo.so.1: cannot open" gives "libfoo.so.1". Without a colon `end` is npos and the whole
    // rest is taken.
    auto end = rest.find(':');
    return unicode::to_utf8_lossy(rest.substr(0, end));
}

std::uint32_t le32(std::array<unsigned char, 8> const& b, std::size_t at) {
    // Each byte is widened to unsigned before the shift, as a high byte moved by 24 would not fit
    // an int. `at` may be 4 at most.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

}  // namespace

std::optional<AppError> missing_library_error(std::optional<int> exit_code, std::string_view stderr_bytes) {
    // The dynamic loader exits with 127 when a library is missing, but shells use that code too,
    // so the loader's text must also be there. No exit code at all compares unequal and gives
    // none.
    if (exit_code != 127) return std::nullopt;
    auto library = missing_library(stderr_bytes);
    if (!library) return std::nullopt;
    return AppError::coded(codes::stt_runtime_vcredist, "The offline speech engine can't load " + *library +
                                                            ". Reinstall the speech runtime in Settings → Voice, then try again.");
}

std::string_view engine_name(SpeechEngine engine) {
    return engine == SpeechEngine::Parakeet ? "Parakeet" : "Whisper";
}

std::vector<std::string> engine_args(SpeechEngine engine, std::string const& model_name,
                                     std::string const& recording_arg, unsigned threads,
                                     std::string const& language) {
    std::vector<std::string> args{"-m", model_name, "-f", recording_arg, "-np", "-t", std::to_string(threads)};
    // The language goes to Whisper only; for Parakeet the argument is ignored. The beam and
    // best-of values of 1 keep a single candidate, which favours speed.
    if (engine == SpeechEngine::Whisper) {
        // The prompt is the product word, which the wake phrase also uses.
        for (char const* item : {"-nt", "-l"}) args.emplace_back(item);
        args.push_back(language);
        for (char const* item : {"-bs", "1", "-bo", "1", "--prompt", "Orvo"}) args.emplace_back(item);
    }
    return args;
}

// Works on the text of the paths alone, and both must be absolute. From /data/models/whisper to
// /data/tmp/a.wav, "/" and "data" are shared, two folders are climbed, and the result is
// "../../tmp/a.wav".
std::optional<std::string> relative_ascii(fs::path const& workdir, fs::path const& recording) {
    std::vector<fs::path> from(workdir.begin(), workdir.end());
    std::vector<fs::path> to(recording.begin(), recording.end());
    // A trailing separator leaves an empty last component.
    while (!from.empty() && from.back().empty()) from.pop_back();
    std::size_t shared = 0;
    while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
    if (shared == 0) return std::nullopt;
    std::string out;
    auto add = [&out](std::string_view part) {
        if (!out.empty()) out += '/';
        out += part;
    };
    for (std::size_t i = shared; i < from.size(); ++i) {
        // A climbed folder may have a name outside ASCII, since only ".." is written for it.
        if (!plain_name(from[i])) return std::nullopt;
        add("..");
    }
    // The recording path is the working folder itself or one above it, so no file name is left.
    if (shared == to.size()) return std::nullopt;
    for (std::size_t i = shared; i < to.size(); ++i) {
        auto const& name = to[i].native();
        if (!plain_name(to[i]) || !unicode::is_valid_utf8(name) || !is_ascii(name)) return std::nullopt;
        add(name);
    }
    return out;
}

std::chrono::milliseconds time_limit_for(std::optional<std::uint64_t> duration_ms) {
    std::uint64_t length = duration_ms.value_or(30'000);
    // 10 s of audio get 10,000 × 6 + 60,000 = 120,000 ms; an unknown length counts as 30 s and
    // gets 240,000. From 140 s on, the limit stays at 15 minutes. The inner min keeps a huge
    // length from overflowing the product.
    std::uint64_t limit = std::min<std::uint64_t>(length, 900'000) * 6 + 60'000;
    return std::chrono::milliseconds(std::min<std::uint64_t>(limit, 900'000));
}

// Speech models tend to produce such subtitle credits from silence or noise. The match is on
// lowered text, so the entries must be in lower case; "ř" needs the Unicode lowering.
bool is_hallucination(std::string_view line) {
    auto lowered = unicode::lower(line);
    for (std::string_view sought : {"titulky vytvořil", "subtitles by", "amara.org", "www.sdilejme.cz"}) {
        if (lowered.find(sought) != std::string::npos) return true;
    }
    return false;
}

// "[00:00.000 --> 00:02.000] Hello [noise] there" becomes "Hello there". When every line is
// dropped the result is empty, which transcribe_local returns as a success.
std::string clean_output(std::string_view stdout_bytes) {
    auto text = unicode::to_utf8_lossy(stdout_bytes);
    std::string joined;
    for (auto raw : split_lines(text)) {
        std::string line = unicode::trim(raw);
        if (!line.empty() && line.front() == '[') {
            auto close = line.find(']');
            if (close != std::string::npos && line.substr(0, close).find("-->") != std::string::npos)
                line = unicode::trim(std::string_view(line).substr(close + 1));
        }
        std::string kept;
        // Counts nesting, so "[a [b] c]" goes as a whole. A stray "]" is kept, while an unclosed
        // "[" drops the rest of its line only, as the count restarts with the next. Going byte by
        // byte is fine because UTF-8 never uses these values inside a longer character.
        int depth = 0;
        for (char c : line) {
            if (c == '[') {
                ++depth;
            } else if (c == ']' && depth > 0) {
                --depth;
            } else if (depth == 0) {
                kept += c;
            }
        }
        line = unicode::trim(kept);
        if (line.empty()) continue;
        if (line.front() == '(' && line.back() == ')') continue;
        // Lines that are wholly "(…)" or "*…*" describe sounds; the same marks within a sentence
        // stay. The size test is for a lone "*", which is both first and last.
        if (line.size() > 1 && line.front() == '*' && line.back() == '*') continue;
        if (is_hallucination(line)) continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    // A bracket removed from the middle leaves two spaces, which are merged here.
    return unicode::collapse_white_space(joined);
}

unsigned engine_threads() {
    // Physical cores: distinct (package, core) pairs of the online processors.
    std::vector<std::pair<std::string, std::string>> cores;
    for (unsigned cpu = 0; cpu < 1024; ++cpu) {
        fs::path topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology";
        std::ifstream package(topology / "physical_package_id");
        std::ifstream core(topology / "core_id");
        if (!package || !core) {
            // A missing processor folder ends the scan, except for number 0. A folder without
            // readable topology is only skipped, as later processors may have it.
            if (cpu > 0 && !fs::exists(topology.parent_path())) break;
            continue;
        }
        std::pair<std::string, std::string> id;
        package >> id.first;
        core >> id.second;
        // Two threads of one core share the pair and count once. The package is part of it because
        // core numbers repeat between packages: two packages of 4 cores with 2 threads each give
        // 8, not 4 or 16.
        if (std::find(cores.begin(), cores.end(), id) == cores.end()) cores.push_back(id);
    }
    if (!cores.empty()) return static_cast<unsigned>(std::min<std::size_t>(cores.size(), 16));
    unsigned logical = std::thread::hardware_concurrency();
    if (logical == 0) return 2;
    // Without topology, two threads per core are assumed: 8 gives 4, while 2 and 3 stay as they
    // are.
    if (logical >= 4) logical /= 2;
    return std::clamp(logical, 1u, 16u);
}

// Reads only headers, never the samples. None leads time_limit_for to its 30 s default, so an
// unknown format does not stop a transcription.
std::optional<std::uint64_t> wav_duration_ms(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<unsigned char, 8> head{};
    std::array<unsigned char, 4> kind{};
    if (!in.read(reinterpret_cast<char*>(head.data()), 8) || !in.read(reinterpret_cast<char*>(kind.data()), 4))
        return std::nullopt;
    if (std::string_view(reinterpret_cast<char const*>(head.data()), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<char const*>(kind.data()), 4) != "WAVE")
        return std::nullopt;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0, bits = 0;
    bool have_format = false;
    // Chunks in order; the length comes from the data chunk's size.
    for (int guard = 0; guard < 64; ++guard) {
        std::array<unsigned char, 8> chunk{};
        if (!in.read(reinterpret_cast<char*>(chunk.data()), 8)) return std::nullopt;
        std::string_view id(reinterpret_cast<char const*>(chunk.data()), 4);
        std::uint32_t size = le32(chunk, 4);
        if (id == "fmt ") {
            std::array<unsigned char, 16> fmt{};
            if (size < 16 || !in.read(reinterpret_cast<char*>(fmt.data()), 16)) return std::nullopt;
            channels = static_cast<std::uint16_t>(fmt[2] | fmt[3] << 8);
            rate = std::uint32_t(fmt[4]) | std::uint32_t(fmt[5]) << 8 | std::uint32_t(fmt[6]) << 16 |
                   std::uint32_t(fmt[7]) << 24;
            bits = static_cast<std::uint16_t>(fmt[14] | fmt[15] << 8);
            have_format = true;
            // 16 bytes are already read, so only an extension is skipped, plus the pad byte that
            // follows a chunk of odd size.
            in.seekg(std::streamoff(size - 16 + (size & 1)), std::ios::cur);
        } else if (id == "data") {
            // The format must come before the data. These tests also rule out a division by zero
            // below, and a depth such as 12 bits that bits / 8 would cut short.
            if (!have_format || rate == 0 || channels == 0 || bits == 0 || bits % 8 != 0) return std::nullopt;
            std::uint64_t samples = size / (bits / 8);
            // 64,000 bytes of 16-bit mono at 16,000 Hz are 32,000 samples, so 2,000 ms. The
            // product needs the 64-bit type.
            return (samples / channels) * 1000 / rate;
        } else {
            in.seekg(std::streamoff(size + (size & 1)), std::ios::cur);
        }
        if (!in) return std::nullopt;
    }
    return std::nullopt;
}

// The copy's name must be ASCII and short: "note.WAV" gives "wav" and "a.tar.gz" gives "gz", while
// ".hidden", "note." and an ending over 5 bytes fall back to "wav".
std::string temp_copy_extension(fs::path const& recording) {
    auto name = recording.filename().native();
    if (name.empty() || name == "..") return "wav";
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "wav";
    auto ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 5 || !is_ascii(ext)) return "wav";
    return unicode::lower_ascii(ext);
}

Result<std::string> transcribe_local(EngineRun const& run) {
    // As the child starts in this folder, the model is passed by its bare file name, and folders
    // outside ASCII above it never reach the command line.
    auto workdir = run.model.parent_path();
    auto model_name = run.model.filename().native();
    if (workdir.empty() || model_name.empty())
        return AppError::coded(codes::stt_not_installed, codes::stt_not_installed_text);
    // The model is not copied as a recording can be, so an unsuitable name ends the run here.
    if (!unicode::is_valid_utf8(model_name) || !is_ascii(model_name))
        return AppError::coded(codes::stt_failed, "The speech model file name is not supported.");

    // A recording whose path cannot be written in ASCII from the model's folder is read through a private copy.
    std::optional<fs::path> copy;
    std::string recording_arg;
    if (auto relative = relative_ascii(fs::absolute(workdir), fs::absolute(run.recording))) {
        recording_arg = *relative;
    } else {
        auto id = uuid_v4();
        // A fresh identifier per run keeps runs that share the model's folder from using the same
        // name.
        std::erase(id, '-');
        auto name = "mivor-stt-" + id + "." + temp_copy_extension(run.recording);
        std::ifstream in(run.recording, std::ios::binary);
        if (!in) return AppError::io(std::make_error_code(std::errc::no_such_file_or_directory));
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TRY(audio::write_new_file(workdir / name, bytes));
        // Set only after the write succeeded, so the cleanup below touches nothing but a finished
        // copy.
        copy = workdir / name;
        recording_arg = name;
    }
    // Removes the copy on every return after this point, failed runs included. It holds a
    // reference, so it must be declared after `copy` in order to be destroyed before it.
    struct RemoveCopy {
        std::optional<fs::path> const& path;
        ~RemoveCopy() {
            std::error_code ignored;
            if (path) fs::remove(*path, ignored);
        }
    } remove_copy{copy};

    auto length = wav_duration_ms(run.recording);
    process::RunSpec spec;
    spec.spawn.program = run.program;
    spec.spawn.args = engine_args(run.engine, model_name, recording_arg, run.threads, run.language);
    spec.spawn.env = run.env.empty() ? claude::base_child_env() : run.env;
    spec.spawn.workdir = workdir;
    // A limit given by the caller wins over the one derived from the length.
    spec.time_limit = run.time_limit.value_or(time_limit_for(length));
    auto began = std::chrono::steady_clock::now();
    auto ran = process::run(std::move(spec));
    if (!ran) {
        auto const& failure = ran.error();
        if (failure.is(process::codes::timed_out)) return AppError::coded(codes::stt_timeout, codes::stt_timeout_text);
        if (failure.is(process::codes::spawn_failed))
            return AppError::coded(codes::stt_failed, "Couldn't start the speech engine: " + failure.text());
        return AppError::coded(codes::stt_failed, "The speech engine failed: " + failure.text());
    }
    auto const& status = ran->status;
    if (!status.success()) {
        if (auto missing = missing_library_error(status.code, ran->stderr_bytes)) return *missing;
        // Only the last line of stderr that is not blank goes into the message; when there is
        // none, the message ends after the exit code.
        auto line = last_nonempty_line(ran->stderr_bytes);
        auto code = status.code ? std::to_string(*status.code) : status.describe();
        log::warn(codes::stt_log_target, "voice: speech engine exited with {}: {}", code, line);
        auto message = "Speech recognition failed (exit code " + code + ")";
        if (!line.empty()) message += ": " + line;
        return AppError::coded(codes::stt_failed, message);
    }
    auto text = clean_output(ran->stdout_bytes);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    log::debug(codes::stt_log_target, "voice: {} transcribed {} ms of audio in {} ms", engine_name(run.engine),
               length.value_or(30'000), took.count());
    return text;
}

}  // namespace orvo::voice::stt
