/*
 * Turns one captured recording into text and decides what becomes of the file afterwards. The
 * entry coroutine accepts a path only if its name and folder mark it as a capture, takes one
 * snapshot of the settings and sends the recording down one of three routes. The local engine and
 * fal routes block, so each runs whole on the blocking pool; the ElevenLabs route is a coroutine
 * that hands the pool only its file read and its HTTP call. The routes share an error type whose
 * code decides between keeping the file and deleting it. A successful text passes through the
 * product-word correction last.
 */
#include "voice/stt/transcribe.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "common/wav.h"
#include "core/app.h"
#include "core/blocking.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "voice/codes.h"
#include "voice/eleven/api.h"
#include "voice/fal/request.h"
#include "voice/endpoints.h"
#include "voice/runtime/catalogue.h"
#include "voice/stt/engine.h"
#include "voice/voice.h"

namespace orvo::voice::stt {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both the entry check and the deletion test for this prefix, so whatever names the captures must
// use the same one. It is 14 bytes long, which is the minimum length own_recording tests for.
constexpr std::string_view capture_prefix = "mivor-capture-";

AppError not_own() {
    return AppError::coded(codes::stt_file_missing, "Only Orvo's own recordings can be transcribed. Please record again.");
}

// Looks at the name and the folder only; whether the file exists is tested later in transcribe.
// Any filesystem error counts as "not ours".
bool own_recording(fs::path const& path, fs::path const& temp_dir) {
    auto name = path.filename().native();
    if (!unicode::is_valid_utf8(name) || name.size() < 14 || !name.starts_with(capture_prefix) || !name.ends_with(".wav"))
        return false;
    if (!path.has_parent_path()) return false;
    std::error_code ec;
    // Resolving both folders removes links and ".." before they are compared, so two spellings of
    // the temp folder match. The comparison is for equality, so a capture in a subfolder of it is
    // refused.
    auto folder = fs::canonical(path.parent_path(), ec);
    if (ec) return false;
    auto temp = fs::canonical(temp_dir, ec);
    return !ec && folder == temp;
}

// Deletes one of our recordings; a recording already gone is no failure.
void remove_recording(fs::path const& path, fs::path const& temp_dir) {
    auto const& full = path.native();
    auto const& temp = temp_dir.native();
    bool inside = full.size() > temp.size() && full.compare(0, temp.size(), temp) == 0;
    if (!inside || !path.filename().native().starts_with(capture_prefix)) return;
    // A failed deletion is only logged: by now the recognition has its result, and that result
    // must reach the caller either way.
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        log::warn(codes::stt_log_target, "voice: could not delete temp recording: {}", ec.message());
}

// Binary mode keeps the audio bytes unchanged. An empty file gives an empty string and no error,
// so the callers that upload it test for emptiness themselves.
Result<std::string> read_all(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return AppError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return AppError::io(std::make_error_code(std::errc::io_error));
    return bytes;
}

// Blocks until the engine ends, so it belongs on the blocking pool. Runtime and model are both
// checked before the run is built, which gives a missing installation its own error instead of a
// failed process start.
Result<std::string> local_engine(App& app, storage::AppPaths const& paths, fs::path const& recording,
                                 Settings const& current) {
    auto model = current.voice.stt.whisperModel;
    auto const& spec = runtime::model_spec(model);
    auto model_file = runtime::model_path(paths.models_dir, model);
    if (!runtime::runtime_ready(paths.bin_dir) || !runtime::model_installed(paths.models_dir, model))
        return AppError::coded(codes::stt_not_installed, codes::stt_not_installed_text);
    EngineRun run;
    run.program = runtime::engine_program(paths.bin_dir, spec.engine);
    run.model = model_file;
    run.recording = recording;
    run.language = std::string(value_name(current.voice.stt.language));
    run.threads = engine_threads();
    run.engine = spec.engine;
    auto began = std::chrono::steady_clock::now();
    auto text = transcribe_local(run);
    if (text) {
        // Only a successful run is logged. The length is read from the recording, which works
        // because transcribe deletes the file only after this function has returned; an unreadable
        // length is logged as 0.
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        log::info(codes::stt_log_target, "voice: {} transcribed {} ms of audio in {} ms", engine_name(spec.engine),
                  wav_duration_ms(recording).value_or(0), took.count());
    }
    (void)app;
    return text;
}

// Holds `current` by reference across its suspensions. That works because transcribe awaits this
// coroutine while the settings stay in its own frame; a caller that did not wait would leave the
// reference dangling. The key is loaded before the file is read, so a missing key costs no disk
// work.
boost::asio::awaitable<Result<std::string>> eleven_route(App& app, fs::path recording,
                                                         Settings const& current) {
    auto state = voice_state(app);
    auto key = eleven::load_api_key(*state, app, "Speech recognition");
    if (!key) co_return std::move(key).release_error();
    auto header = eleven::key_header(*key);
    if (!header) co_return std::move(header).release_error();
    auto work = [recording] { return read_upload(recording); };
    auto upload = co_await core::run_blocking(app, work);
    if (!upload) co_return std::move(upload).release_error();
    if (upload->bytes.empty()) co_return AppError::coded(codes::capture_too_short, "The recording is empty.");
    // The audio goes into the body unescaped, so the boundary must not occur in it; a random id
    // makes that practically impossible. Eight characters of prefix and 32 hex digits make 40,
    // within the 70 that multipart allows.
    auto id = uuid_v4();
    std::erase(id, '-');
    auto boundary = "----orvo" + id;
    http::Request request;
    request.method = "POST";
    request.url = endpoints(app)->eleven_api + "/v1/speech-to-text";
    request.headers = {*header, "Content-Type: multipart/form-data; boundary=" + boundary};
    // An empty language makes eleven_form leave the field out, so "auto" is never sent as if it
    // were a language code.
    auto language = current.voice.stt.language == Language::Auto
                        ? std::string()
                        : std::string(value_name(current.voice.stt.language));
    request.body = eleven_form(*upload, language, boundary);
    request.total_limit = 180s;
    auto http = state->http;
    // The closure owns its client and request, as it runs on another thread. It moves the request
    // out when called, hence `mutable`, and so can be called only once.
    auto send = [http, request = std::move(request)]() mutable { return http.send(std::move(request)); };
    auto answer = co_await core::run_blocking(app, std::move(send));
    if (!answer) co_return network_error(answer.error(), "ElevenLabs");
    if (answer->status < 200 || answer->status > 299)
        co_return eleven::classify_api_error(*state, app, static_cast<std::uint16_t>(answer->status), answer->body,
                                             "speech recognition");
    auto doc = json_parse::parse_or_discard(answer->body);
    // The object test must come before the member tests. An answer without a text string is a
    // failure here, whereas fal_route takes it as an empty transcript.
    if (!doc.is_object() || !doc.contains("text") || !doc["text"].is_string())
        co_return network_error(AppError::coded("http_failed", "the answer holds no transcript"), "ElevenLabs");
    co_return doc["text"].get<std::string>();
}

// Synchronous throughout, file read and request included, so it must not be called on the event
// loop.
Result<std::string> fal_route(App& app, fs::path const& recording, Settings const& current) {
    auto bytes = read_all(recording);
    if (!bytes) return std::move(bytes).release_error();
    if (bytes->empty()) return AppError::coded(codes::capture_too_short, "The recording was empty. Please try again.");
    // The audio travels inside the JSON as a data URL. Base64 turns 3 bytes into 4 characters: 30
    // seconds at 16 kHz, mono, 16-bit, are 960,000 bytes and become 1,280,000 characters.
    nlohmann::json body{{"audio_url", "data:audio/wav;base64," + base64::encode(*bytes)},
                        {"task", "transcribe"},
                        {"chunk_level", "segment"}};
    if (current.voice.stt.language != Language::Auto) body["language"] = value_name(current.voice.stt.language);
    auto answer = fal::request(app, {"Speech recognition", "/fal-ai/wizper", "/fal/wizper", body, "speech recognition"});
    if (!answer) return std::move(answer).release_error();
    if (!answer->is_object() || !answer->contains("text") || !(*answer)["text"].is_string()) return std::string();
    return unicode::trim((*answer)["text"].get<std::string>());
}

}  // namespace

Result<SttUpload> read_upload(fs::path const& path) {
    auto bytes = read_all(path);
    if (!bytes) return std::move(bytes).release_error();
    // The samples go without their WAV header, so `file_format` has to state the layout; the
    // sample rate asked for here and "pcm_s16le_16" must change together.
    if (auto pcm = pcm16_data(*bytes, 16'000))
        return SttUpload{std::move(*pcm), "audio.pcm", "pcm_s16le_16", "application/octet-stream"};
    auto name = path.filename().native();
    auto dot = name.rfind('.');
    // Only the extension of the real name is passed on: "clip.MP3" is sent as "audio.mp3" with
    // type audio/mpeg. A name with no dot, or with its only dot in front, counts as wav, and an
    // unlisted extension keeps the type audio/wav. Recordings admitted by transcribe end in
    // ".wav", so the other types matter only to direct callers.
    std::string ext = "wav";
    if (dot != std::string::npos && dot != 0 && unicode::is_valid_utf8(name.substr(dot + 1)))
        ext = unicode::lower_ascii(name.substr(dot + 1));
    std::string mime = "audio/wav";
    if (ext == "mp3") mime = "audio/mpeg";
    else if (ext == "ogg" || ext == "opus") mime = "audio/ogg";
    else if (ext == "flac") mime = "audio/flac";
    else if (ext == "webm") mime = "audio/webm";
    else if (ext == "m4a" || ext == "mp4") mime = "audio/mp4";
    return SttUpload{std::move(*bytes), "audio." + ext, "other", mime};
}

// The boundary must be the one announced in the Content-Type header. Names and values are inserted
// as they are, so they must hold no quotes or line breaks that would end a part early.
std::string eleven_form(SttUpload const& upload, std::string_view language, std::string_view boundary) {
    std::string body;
    auto field = [&](std::string_view name, std::string_view value) {
        body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
                "\"\r\n\r\n" + std::string(value) + "\r\n";
    };
    field("model_id", "scribe_v2");
    field("file_format", upload.file_format);
    field("tag_audio_events", "false");
    if (!language.empty()) field("language_code", language);
    body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            upload.file_name + "\"\r\nContent-Type: " + upload.mime + "\r\n\r\n";
    body += upload.bytes;
    // The line break before the closing boundary belongs to the delimiter, not to the audio, so
    // the file arrives with its exact length.
    body += "\r\n--" + std::string(boundary) + "--\r\n";
    return body;
}

// Splits at single spaces and compares the core of each piece, lowercased, with the list. "Hey
// Orwo, stop" gives the core "orwo" and becomes "Hey Orvo, stop"; "orwo's" has the core "orwo's",
// matches nothing and stays.
std::string fix_product_word(std::string_view text) {
    // Ways recognisers write "Orvo" when they mishear it.
    static constexpr std::string_view misheard[] = {"orwo", "orvoh", "orbo", "arvo", "órvo", "orvó", "horvo", "orvou"};
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(' ', start);
        auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The core runs from the first to the last letter or digit.
        std::size_t first = std::string_view::npos, last_end = 0;
        // Steps by code point while keeping byte offsets, so an accented letter is never cut. In
        // "(órvo)" the two-byte "ó" starts at 1 and the last "o" ends at 6, so bytes 1 to 5 are
        // the core and the brackets survive.
        for (std::size_t i = 0; i < piece.size();) {
            auto at = i;
            if (unicode::is_alphanumeric(unicode::next(piece, i))) {
                if (first == std::string_view::npos) first = at;
                last_end = i;
            }
        }
        bool replaced = false;
        if (first != std::string_view::npos) {
            auto core = unicode::lower(piece.substr(first, last_end - first));
            for (auto word : misheard) {
                if (core == word) {
                    out += std::string(piece.substr(0, first)) + "Orvo" + std::string(piece.substr(last_end));
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += piece;
        if (end == std::string_view::npos) break;
        // Each space found is put back, so runs of spaces keep their length. After a trailing
        // space `start` equals the text's size, which substr accepts and answers with an empty
        // piece.
        out += ' ';
        start = end + 1;
    }
    return out;
}

// Decides the fate of the recording in transcribe: a code missing from this list means the file is
// deleted on failure, so a new temporary error must be added here to allow a retry.
bool retryable(AppError const& error) {
    for (auto code : {codes::network, codes::network_timeout, codes::fal_network, codes::fal_rate_limited,
                      codes::eleven_unavailable, codes::eleven_rate_limited, codes::stt_timeout})
        if (error.is(code)) return true;
    return false;
}

boost::asio::awaitable<Result<std::string>> transcribe(App& app, std::string path_text) {
    auto paths = app.state().try_get<storage::AppPaths>();
    if (!paths) co_return not_own();
    fs::path recording = unicode::trim(path_text);
    if (!own_recording(recording, paths->temp_dir)) co_return not_own();
    std::error_code ec;
    // The name and folder have passed by now; this refuses a path that is gone or is a directory
    // with a capture's name.
    auto status = fs::status(recording, ec);
    if (ec || !fs::is_regular_file(status))
        co_return AppError::coded(codes::stt_file_missing, "The recording could not be found. Please record again.");
    // One copy serves the whole run, so a settings change during recognition cannot mix two
    // providers or languages.
    auto current = settings::get(app);
    Result<std::string> text = std::string();
    switch (current.voice.stt.provider) {
    case SttProvider::Whisper: {
        auto work = [&app, paths, recording, current] { return local_engine(app, *paths, recording, current); };
        text = co_await core::run_blocking(app, work);
        break;
    }
    case SttProvider::Elevenlabs: {
        auto asked = eleven_route(app, recording, current);
        text = co_await std::move(asked);
        break;
    }
    case SttProvider::Fal: {
        auto work = [&app, recording, current] { return fal_route(app, recording, current); };
        text = co_await core::run_blocking(app, work);
        break;
    }
    }
    if (!text) {
        // Code and text must be read before release_error moves the error out below.
        bool kept = retryable(text.error());
        log::warn(codes::stt_log_target, "voice: recognition with {} failed ({}): {}{}",
                  value_name(current.voice.stt.provider), text.error().code(), text.error().text(),
                  kept ? "; the recording is kept for a retry" : "");
        // A take that failed on the way to a service stays for the owner's retry (start-up clears those never
        // retried); one that no retry can help goes now.
        if (!kept) remove_recording(recording, paths->temp_dir);
        co_return std::move(text).release_error();
    }
    remove_recording(recording, paths->temp_dir);
    co_return fix_product_word(*text);
}

}  // namespace orvo::voice::stt
