/*
 * Exposes the voice features as named commands of the dispatcher. A handler reads its arguments
 * first, and a bad one ends the command before work starts; the result then goes back as JSON or
 * bytes, or as an error. Work that blocks, such as opening a device, joining threads or
 * downloading a model, is handed to the blocking pool so that the coroutine's own thread stays
 * free, while transcription and speech are awaited directly. State shared between commands lives
 * in voice_state, not here.
 */
#include "voice/commands.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/blocking.h"
#include "core/dispatcher_async.h"
#include "core/runtime.h"
#include "common/log.h"
#include "voice/codes.h"
#include "voice/capture/devices.h"
#include "voice/capture/turn.h"
#include "storage/paths.h"
#include "voice/download/download.h"
#include "voice/runtime/catalogue.h"
#include "voice/runtime/install.h"
#include "voice/sounds.h"
#include "voice/stt/transcribe.h"
#include "voice/fal/request.h"
#include "voice/tts/eleven.h"
#include "voice/tts/system.h"
#include "voice/voice.h"
#include "voice/wake/status.h"

namespace orvo::voice {
namespace {

using core::Args;
using nlohmann::json;
using nlohmann::ordered_json;
namespace asio = boost::asio;

// The capture commands block on the microphone and the joins: they run on the blocking pool.
asio::awaitable<Result<ordered_json>> audio_input_devices(App& app, Args) {
    auto host = voice_state(app)->host;
    auto work = [host] { return capture::list_input_devices(host); };
    auto listed = co_await core::run_blocking(app, work);
    if (!listed) co_return std::move(listed).release_error();
    // Starting from an array gives [] rather than null when no device is found.
    ordered_json out = ordered_json::array();
    for (auto const& device : *listed) out.push_back({{"name", device.name}, {"isDefault", device.is_default}});
    co_return out;
}

// Passes the numbers on as given; capture::start does the clamping, so a maxMs of 0 becomes 1000
// and not an error. The null reply comes once the device is open and both threads run.
asio::awaitable<Result<json>> voice_capture_start(App& app, Args args) {
    capture::StartOptions options;
    CO_TRY_ASSIGN(options.device, args.optional<std::string>("device"));
    CO_TRY_ASSIGN(options.silence_ms, args.optional<std::uint32_t>("silenceMs"));
    CO_TRY_ASSIGN(options.max_ms, args.optional<std::uint32_t>("maxMs"));
    auto work = [&app, options] { return capture::start(app, options); };
    auto started = co_await core::run_blocking(app, work);
    if (!started) co_return std::move(started).release_error();
    co_return json(nullptr);
}

asio::awaitable<Result<ordered_json>> voice_capture_stop(App& app, Args) {
    auto work = [&app] { return capture::stop(app); };
    auto stopped = co_await core::run_blocking(app, work);
    if (!stopped) co_return std::move(stopped).release_error();
    co_return stopped->to_json();
}

asio::awaitable<Result<json>> voice_capture_cancel(App& app, Args) {
    // The true is there to give the pool a value to return; nobody reads it.
    auto work = [&app] {
        capture::cancel(app);
        return true;
    };
    // Awaited although its result is unused: once the page has its reply, the threads of the
    // cancelled capture have ended.
    co_await core::run_blocking(app, work);
    co_return json(nullptr);
}

asio::awaitable<Result<json>> stt_transcribe(App& app, Args args) {
    CO_TRY_ASSIGN(auto path, args.required<std::string>("path"));
    auto heard = stt::transcribe(app, std::move(path));
    auto text = co_await std::move(heard);
    if (!text) co_return std::move(text).release_error();
    co_return json(std::move(*text));
}

asio::awaitable<Result<ordered_json>> whisper_status(App& app, Args) {
    auto paths = app.state().try_get<storage::AppPaths>();
    // runtime_available is called inside the lambda, so that it too runs on the pool.
    auto work = [&app, paths] { return runtime::status(*paths, runtime::runtime_available(app, *paths)); };
    co_return co_await core::run_blocking(app, work);
}

// What a missing runtime and model need, one installation at a time; the wake listener hears the outcome.
Result<ordered_json> install_model(App& app, SttModel model) {
    auto state = voice_state(app);
    auto paths = app.state().try_get<storage::AppPaths>();
    // Starts as a success, so that the test after the branches means no step has failed.
    Result<ordered_json> outcome = ordered_json();
    {
        // Held through the whole download, so a second request for the same model waits, then
        // finds it installed and does not fetch it again.
        std::lock_guard lock(state->install_lock);
        auto ready = runtime::ensure_runtime(app, state->http, *paths);
        if (!ready) {
            outcome = std::move(ready).release_error();
        } else if (!runtime::model_installed(paths->models_dir, model)) {
            auto const& spec = runtime::model_spec(model);
            // The fields are filled by position and several are strings, so two swapped ones could
            // still compile.
            download::DownloadRequest request{spec.size,
                                              "whisper-model:" + std::string(value_name(model)),
                                              std::string(spec.title) + " speech model",
                                              std::string(spec.url),
                                              runtime::model_path(paths->models_dir, model),
                                              std::string(spec.sha256)};
            auto fetched = download::download_file(app, state->http, request);
            if (!fetched) outcome = std::move(fetched).release_error();
            else log::info(codes::runtime_log_target, "voice: installed model {}", spec.file);
        }
        // Read after the installation, so the reply shows the new state; an earlier error is kept
        // as it is.
        if (outcome) outcome = runtime::status(*paths, runtime::runtime_available(app, *paths));
    }
    // Runs after a failure too, since the runtime may have been installed before the model's
    // download failed. The lock is already released.
    wake::refresh_model_status(app);
    return outcome;
}

asio::awaitable<Result<ordered_json>> whisper_install(App& app, Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("model"));
    std::optional<SttModel> model;
    for (auto const& spec : runtime::catalogue())
        if (value_name(spec.model) == id) model = spec.model;
    // Checked before the pool is used, and it is what allows the lambda below to dereference the
    // optional.
    if (!model) co_return AppError::plain("invalid args `model` for command `whisper_install`: unknown speech model");
    auto work = [&app, model] { return install_model(app, *model); };
    co_return co_await core::run_blocking(app, work);
}

// A missing voiceId or rate goes on as an empty optional; no default is chosen here.
asio::awaitable<Result<std::vector<std::uint8_t>>> tts_system(App& app, Args args) {
    CO_TRY_ASSIGN(auto text, args.required<std::string>("text"));
    CO_TRY_ASSIGN(auto voice_id, args.optional<std::string>("voiceId"));
    CO_TRY_ASSIGN(auto rate, args.optional<double>("rate"));
    auto spoken = tts::speak_system(app, std::move(text), std::move(voice_id), rate);
    co_return co_await std::move(spoken);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> tts_eleven(App& app, Args args) {
    CO_TRY_ASSIGN(auto text, args.required<std::string>("text"));
    CO_TRY_ASSIGN(auto voice_id, args.optional<std::string>("voiceId"));
    CO_TRY_ASSIGN(auto model, args.optional<std::string>("model"));
    auto spoken = tts::speak_eleven(app, std::move(text), std::move(voice_id), std::move(model));
    co_return co_await std::move(spoken);
}

// The argument is called voice here, not voiceId as in the two handlers above.
asio::awaitable<Result<std::vector<std::uint8_t>>> tts_fal(App& app, Args args) {
    CO_TRY_ASSIGN(auto text, args.required<std::string>("text"));
    CO_TRY_ASSIGN(auto voice, args.optional<std::string>("voice"));
    auto spoken = fal::speak_fal(app, std::move(text), std::move(voice));
    co_return co_await std::move(spoken);
}

asio::awaitable<Result<ordered_json>> eleven_voices(App& app, Args) {
    auto listed = tts::list_eleven_voices(app);
    co_return co_await std::move(listed);
}

asio::awaitable<Result<ordered_json>> tts_system_voices(App& app, Args) {
    auto listed = tts::system_voices(app);
    co_return co_await std::move(listed);
}

asio::awaitable<Result<ordered_json>> wake_status(App& app, Args) {
    auto work = [&app] { return wake::current_status(app).serialize(); };
    co_return co_await core::run_blocking(app, work);
}

// Runs in place, not on the pool, and returns the resulting status, so the page needs no second
// query.
asio::awaitable<Result<ordered_json>> wake_set_suspended(App& app, Args args) {
    CO_TRY_ASSIGN(auto suspended, args.required<bool>("suspended"));
    co_return wake::set_suspended(app, suspended).serialize();
}

// The intro's ticks play on the blocking pool while the page goes on. One sound at a time: a call while
// one plays is dropped, so calls cannot pile up. Without a sound server only the sound is missing.
asio::awaitable<Result<json>> intro_ticks_play(App& app, Args) {
    auto state = voice_state(app);
    // exchange sets the flag and returns its old value in one step, so of two calls at once just
    // one sees false and plays. The dropped call gets the same null reply.
    if (!state->sound_playing.exchange(true)) {
        app.runtime().post_blocking([state] {
            auto played = state->host->play(sounds::intro_ticks());
            if (!played) log::info(codes::audio_log_target, "voice: the intro's ticks were not played: {}", played.error().text());
            // Cleared after a failed play as well, or one failure would silence every later call.
            state->sound_playing = false;
        });
    }
    co_return json(nullptr);
}

}  // namespace

// The helper follows the handler's result type: plain json, ordered_json or bytes. nlohmann's json
// sorts object keys while ordered_json keeps the order of insertion, so changing a handler's type
// can change the order of keys in its reply.
void register_commands(core::Dispatcher& dispatcher) {
    core::add_ordered_coroutine(dispatcher, "audio_input_devices", audio_input_devices);
    core::add_coroutine(dispatcher, "voice_capture_start", voice_capture_start);
    core::add_ordered_coroutine(dispatcher, "voice_capture_stop", voice_capture_stop);
    core::add_coroutine(dispatcher, "voice_capture_cancel", voice_capture_cancel);
    core::add_coroutine(dispatcher, "stt_transcribe", stt_transcribe);
    core::add_ordered_coroutine(dispatcher, "whisper_status", whisper_status);
    core::add_ordered_coroutine(dispatcher, "whisper_install", whisper_install);
    core::add_bytes_coroutine(dispatcher, "tts_system", tts_system);
    core::add_ordered_coroutine(dispatcher, "tts_system_voices", tts_system_voices);
    core::add_bytes_coroutine(dispatcher, "tts_eleven", tts_eleven);
    core::add_bytes_coroutine(dispatcher, "tts_fal", tts_fal);
    core::add_ordered_coroutine(dispatcher, "eleven_voices", eleven_voices);
    core::add_ordered_coroutine(dispatcher, "wake_status", wake_status);
    core::add_ordered_coroutine(dispatcher, "wake_set_suspended", wake_set_suspended);
    core::add_coroutine(dispatcher, "intro_ticks_play", intro_ticks_play);
}

}  // namespace orvo::voice
