#include "voice/wake/listener.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "core/app.h"
#include "core/runtime.h"
#include "voice/audio.h"
#include "voice/capture/devices.h"
#include "voice/capture/microphone.h"
#include "voice/codes.h"
#include "voice/stt/engine.h"
#include "voice/voice.h"
#include "voice/wake/clap.h"
#include "voice/wake/status.h"
#include "voice/wake/wake.h"

namespace orvo::voice::wake {

namespace phrase {

Result<std::string> transcribe_utterance(Utterance utterance, storage::AppPaths const& paths,
                                         runtime::LocalEngine const& engine) {
    // A rate of 0 comes back as it is: read as 1 Hz it would grow sixteen thousandfold.
    auto samples = audio::resample_to_speech_rate(utterance.samples, utterance.rate);
    audio::normalize_level(samples);
    std::error_code ec;
    std::filesystem::create_directories(paths.temp_dir, ec);
    if (ec) return AppError::io(ec);
    auto file = paths.temp_dir / ("mivor-wake-" + uuid_v4() + ".wav");
    Result<std::string> out = AppError::message("The recording was not written.");
    if (auto written = audio::write_wav(file, samples); !written) {
        out = std::move(written).release_error();
    } else {
        stt::EngineRun run;
        run.program = engine.program;
        run.model = engine.model;
        run.recording = file;
        run.language = "auto";
        run.threads = std::min(stt::engine_threads(), 8u);
        run.engine = engine.engine;
        out = stt::transcribe_local(run);
    }
    std::filesystem::remove(file, ec);
    return out;
}

}  // namespace phrase

namespace listener {
namespace {

using namespace std::chrono_literals;
using capture::MicMessage;

constexpr auto model_check_every = 20s;
constexpr auto idle_wait = 5s;
constexpr auto receive_wait = 250ms;
constexpr auto pending_kept = 8s;
constexpr auto reopen_after_end = 1s;
constexpr auto reopen_after_failure = 2s;
constexpr auto retry_open = 3s;
constexpr auto stall_after = 5s;
constexpr auto device_watch = 15s;
constexpr auto attempt_wait_step = 1s;
constexpr auto budget_window = 60s;
constexpr std::size_t budget_starts = 12;
constexpr std::uint32_t failures_before_pause = 3;
constexpr auto failure_pause = 60s;

constexpr char const* stalled_text =
    "The microphone isn't sending any sound. Check it in the system sound settings or pick another one in Settings → "
    "Voice.";
constexpr char const* stopped_text = "The microphone stopped working. Reconnect it or pick another one in Settings → Voice.";


std::uint64_t length_ms(Utterance const& u) { return u.samples.size() * 1000 / std::max<std::uint32_t>(u.rate, 1); }

enum class IdleReason { NothingToListenFor, PushToTalk };

struct Plan {
    bool listen = false;
    IdleReason reason = IdleReason::NothingToListenFor;
    WakeConfig config;
    bool phrase_active = false;
    bool paused = false;
    std::uint64_t generation = 0;
};

// One open microphone and the detectors built for it; dropping it closes the device and clears `mic_open`.
struct ListenerStream {
    ListenerStream(std::shared_ptr<WakeState> state, capture::MicStream mic, capture::Receiver<MicMessage> receiver)
        : state(std::move(state)), mic(std::move(mic)), receiver(std::move(receiver)) {}
    ListenerStream(ListenerStream const&) = delete;
    ListenerStream& operator=(ListenerStream const&) = delete;
    ~ListenerStream() {
        mic.stream.reset();
        receiver.close();
        state->mic_open = false;
    }

    std::shared_ptr<WakeState> state;
    capture::MicStream mic;
    capture::Receiver<MicMessage> receiver;
    std::optional<std::string> input_device;
    bool fallback = false;
    Instant last_check;
    Instant last_audio;
    std::uint64_t generation = 0;
    WakeSensitivity sensitivity = WakeSensitivity::Medium;
    bool paused_applied = false;
    std::optional<ClapDetector> clap;
    std::optional<SpeechSegmenter> segmenter;
};

// Waits until woken or `limit` has passed (real time: a wake-up never waits for the clock).
void wait_woken(WakeState& state, std::chrono::milliseconds limit) {
    std::unique_lock lock(state.thread_lock);
    state.thread_woken.wait_for(lock, limit, [&] { return state.woken; });
    state.woken = false;
}

void set_status(WakeState& state, std::optional<std::string> error, bool listening) {
    std::lock_guard lock(state.status_lock);
    state.error = std::move(error);
    state.listening = listening;
}

std::optional<PendingPhrase> take_pending(WakeState& state) {
    std::lock_guard lock(state.pending_lock);
    return std::exchange(state.pending, std::nullopt);
}

void emit_alone(App& app, WakeState& state, PendingPhrase const& pending) {
    emit_wake(state, app, WakeEvent{"phrase", pending.transcript, std::nullopt}, pending.generation, pending.utterance_at);
}

std::string phrase_shown(WakeState& state) {
    std::lock_guard lock(state.config_lock);
    return phrase::phrase_label(state.config ? state.config->phrase : std::string());
}

class Loop {
public:
    Loop(App& app, std::shared_ptr<WakeState> state, std::shared_ptr<VoiceState> voice,
         std::shared_ptr<storage::AppPaths> paths)
        : app_(app), state_(std::move(state)), voice_(std::move(voice)), paths_(std::move(paths)) {}

    void run() {
        last_model_check_ = now();
        while (!stopping()) pass();
        stream_.reset();
        state_->speaking = false;
        set_status(*state_, std::nullopt, false);
    }

private:
    Instant now() const { return voice_->clock->now(); }

    bool stopping() {
        std::lock_guard lock(state_->config_lock);
        return state_->stopping;
    }

    Plan plan() {
        Plan out;
        auto at = now();
        std::lock_guard lock(state_->config_lock);
        if (!state_->config) return out;
        out.phrase_active = state_->config->phrase_enabled && state_->model_ready;
        if (!state_->config->clap_enabled && !out.phrase_active) return out;
        if (active(state_->push_to_talk_until, at)) {
            out.reason = IdleReason::PushToTalk;
            return out;
        }
        out.listen = true;
        out.config = *state_->config;
        out.paused = active(state_->suspended_until, at) || active(state_->cooldown_until, at);
        out.generation = state_->generation;
        return out;
    }

    void pass() {
        if (now() - last_model_check_ >= model_check_every) {
            if (paths_) refresh_model_status(*state_, *paths_);
            last_model_check_ = now();
        }
        std::optional<PendingPhrase> expired;
        {
            std::lock_guard lock(state_->pending_lock);
            if (state_->pending && now() - state_->pending->heard_at >= pending_kept) expired = std::exchange(state_->pending, std::nullopt);
        }
        if (expired) emit_alone(app_, *state_, *expired);

        auto current = plan();
        if (!current.listen) return idle(current.reason);
        if (current.paused) {
            state_->speaking = false;
            take_pending(*state_);
        }
        if (stream_ && !check_stream(current)) return;
        if (!stream_ && !open(current)) return;
        build_detectors(current);
        receive(current);
    }

    void idle(IdleReason reason) {
        state_->speaking = false;
        take_pending(*state_);
        if (stream_) {
            stream_.reset();
            log::info(codes::wake_log_target, "wake: microphone released ({})",
                      reason == IdleReason::PushToTalk ? "push-to-talk is using the microphone" : "nothing to listen for");
        }
        set_status(*state_, std::nullopt, false);
        next_attempt_.reset();
        last_error_.reset();
        wait_woken(*state_, idle_wait);
    }

    // False when the stream was dropped for a switch and the pass ends.
    bool check_stream(Plan const& current) {
        auto const& device = current.config.input_device;
        if (stream_->input_device != device) {
            stream_.reset();
            stall_count_ = 0;
            return true;
        }
        if (device && !stream_->fallback) return true;
        if (now() - stream_->last_check < device_watch) return true;
        stream_->last_check = now();
        auto listed = capture::list_input_devices(voice_->host);
        if (!listed) return true;
        bool switch_now = false;
        for (auto const& entry : *listed) {
            if (!device && entry.is_default && entry.name != stream_->mic.device_name) switch_now = true;
            if (device && entry.name == unicode::trim(*device)) switch_now = true;
        }
        if (!switch_now) return true;
        log::info(codes::wake_log_target, "wake: switching to {}", device ? "the chosen microphone" : "the new default microphone");
        stream_.reset();
        return false;
    }

    // False when no stream is open after it and the pass ends.
    bool open(Plan const& current) {
        if (next_attempt_ && *next_attempt_ > now()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_attempt_ - now());
            wait_woken(*state_, std::min<std::chrono::milliseconds>(left, attempt_wait_step));
            return false;
        }
        {
            std::lock_guard lock(state_->config_lock);
            if (state_->stopping || active(state_->push_to_talk_until, now())) return false;
            state_->mic_open = true;
        }
        std::optional<std::string> failure;
        std::optional<capture::MicStream> mic;
        auto [sender, receiver] = capture::make_channel<MicMessage>();
        if (capture::mic_consent_denied(app_)) {
            failure = codes::permission_text;
        } else if (auto opened = capture::open_microphone(*voice_->host, current.config.input_device, std::move(sender),
                                                             capture::Buffers::Long);
                   !opened) {
            failure = opened.error().text();
        } else if (opened->sample_rate == 0) {
            failure = codes::invalid_rate_text;
        } else {
            mic = std::move(*opened);
        }
        if (failure) {
            mic.reset();
            state_->mic_open = false;
            if (failure != last_error_) log::warn(log_target, "wake: microphone unavailable: {}", *failure);
            set_status(*state_, failure, false);
            last_error_ = failure;
            next_attempt_ = now() + retry_open;
            return false;
        }
        log::info(log_target, "wake: listening on {} at {} Hz", mic->device_name, mic->sample_rate);
        set_status(*state_, std::nullopt, true);
        stream_ = std::make_unique<ListenerStream>(state_, std::move(*mic), std::move(receiver));
        auto const& device = current.config.input_device;
        stream_->input_device = device;
        stream_->fallback = device && unicode::trim(*device) != stream_->mic.device_name;
        stream_->last_check = stream_->last_audio = now();
        stream_->generation = current.generation;
        stream_->sensitivity = current.config.sensitivity;
        next_attempt_.reset();
        last_error_.reset();
        return true;
    }

    void build_detectors(Plan const& current) {
        auto& s = *stream_;
        auto rate = s.mic.sample_rate;
        if (current.generation != s.generation || current.config.sensitivity != s.sensitivity) {
            s.clap.reset();
            s.segmenter.reset();
            s.generation = current.generation;
            s.sensitivity = current.config.sensitivity;
        }
        if (!current.config.clap_enabled) s.clap.reset();
        else if (!s.clap) s.clap.emplace(rate, s.sensitivity);
        if (!current.phrase_active) s.segmenter.reset();
        else if (!s.segmenter) s.segmenter.emplace(rate, s.sensitivity);
        if (current.paused != s.paused_applied) {
            s.paused_applied = current.paused;
            if (!current.paused) {
                if (s.clap) s.clap.emplace(rate, s.sensitivity);
                if (s.segmenter) s.segmenter = SpeechSegmenter::resume(*s.segmenter);
            }
        }
    }

    void receive(Plan const& current) {
        auto message = stream_->receiver.recv_until(std::chrono::steady_clock::now() + receive_wait);
        if (!message) {
            if (stream_->receiver.disconnected()) {
                log::warn(log_target, "wake: microphone stream ended; reopening");
                stream_.reset();
                next_attempt_ = now() + reopen_after_end;
            } else if (now() - stream_->last_audio >= stall_after) {
                stall(current);
            }
            return;
        }
        if (auto* error = std::get_if<capture::MicError>(&*message)) {
            if (!error->fatal) {
                log::debug(log_target, "wake: input stream notice: {}", error->message);
                return;
            }
            log::warn(log_target, "wake: microphone stream failed: {}", error->message);
            stream_.reset();
            set_status(*state_, std::string(stopped_text), false);
            last_error_ = stopped_text;
            next_attempt_ = now() + reopen_after_failure;
            return;
        }
        block(current, std::get<capture::MicSamples>(*message).samples);
    }

    void stall(Plan const&) {
        stream_.reset();
        if (stall_count_ != UINT32_MAX) ++stall_count_;
        if (stall_count_ == 1) {
            log::warn(log_target, "wake: no audio from the microphone for {}; reopening", "5s");
            return;
        }
        auto seconds = std::min<std::uint64_t>(3ull << std::min<std::uint32_t>(stall_count_ - 2, 5), 60);
        log::debug(log_target, "wake: microphone stalled again ({}×); retrying in {}s", stall_count_, seconds);
        set_status(*state_, std::string(stalled_text), false);
        last_error_ = stalled_text;
        next_attempt_ = now() + std::chrono::seconds(seconds);
    }

    void block(Plan const& current, std::vector<float> const& samples) {
        auto& s = *stream_;
        s.last_audio = now();
        stall_count_ = 0;
        if (s.paused_applied) return;
        if (s.clap && s.clap->push(samples) > 0) {
            if (emit_wake(*state_, app_, WakeEvent{"clap", std::nullopt, std::nullopt}, s.generation, now())) return;
        }
        if (!s.segmenter) return;
        auto utterance = s.segmenter->push(samples);
        state_->speaking = s.segmenter->in_speech();
        if (utterance) return dispatch(current, std::move(*utterance));
        if (!s.segmenter->in_speech())
            if (auto pending = take_pending(*state_)) emit_alone(app_, *state_, *pending);
    }

    void dispatch(Plan const& current, Utterance utterance) {
        auto pending = take_pending(*state_);
        auto const generation = stream_->generation;
        if (pending) {
            auto engine = paths_ ? runtime::resolve_local_engine(*paths_, current.config.model) : std::nullopt;
            if (!engine || state_->transcribing.exchange(true)) return emit_alone(app_, *state_, *pending);
            auto input = std::make_shared<TaskInput>(TaskInput{state_, std::move(utterance), *paths_, *engine,
                                                               phrase::build_lexicon(current.config.phrase, current.config.sensitivity),
                                                               pending->utterance_at, pending->generation});
            auto transcript = pending->transcript;
            app_.runtime().post_blocking([&app = app_, input, transcript] { request_task(app, *input, transcript); });
            return;
        }
        auto at = now();
        if (state_->transcribing.exchange(true)) {
            log::debug(log_target, "wake: still transcribing; skipped a {} ms utterance", length_ms(utterance));
            return;
        }
        {
            std::lock_guard lock(state_->budget_lock);
            auto& budget = state_->budget;
            while (!budget.starts.empty() && at - budget.starts.front() > budget_window) budget.starts.pop_front();
            if (active(budget.paused_until, at) || budget.starts.size() >= budget_starts) {
                state_->transcribing = false;
                log::debug(log_target, "wake: transcription budget used up; skipped an utterance");
                return;
            }
            budget.starts.push_back(at);
        }
        auto engine = paths_ ? runtime::resolve_local_engine(*paths_, current.config.model) : std::nullopt;
        if (!engine) {
            state_->transcribing = false;
            if (paths_) refresh_model_status(*state_, *paths_);
            return;
        }
        auto input = std::make_shared<TaskInput>(TaskInput{state_, std::move(utterance), *paths_, *engine,
                                                           phrase::build_lexicon(current.config.phrase, current.config.sensitivity),
                                                           at, generation});
        app_.runtime().post_blocking([&app = app_, input] { phrase_task(app, *input); });
    }

    App& app_;
    std::shared_ptr<WakeState> state_;
    std::shared_ptr<VoiceState> voice_;
    std::shared_ptr<storage::AppPaths> paths_;
    std::unique_ptr<ListenerStream> stream_;
    std::optional<Instant> next_attempt_;
    std::optional<std::string> last_error_;
    std::uint32_t stall_count_ = 0;
    Instant last_model_check_;
};

}  // namespace

void phrase_task(App& app, TaskInput input) {
    auto& state = *input.state;
    auto clock = voice_state(app)->clock;
    auto length = length_ms(input.utterance);
    auto started = clock->now();
    auto transcript = phrase::transcribe_utterance(std::move(input.utterance), input.paths, input.engine);
    state.transcribing = false;
    if (!transcript) {
        auto const& error = transcript.error();
        log::warn(log_target, "wake: transcription failed ({}): {}", error.code(), error.text());
        if (error.is(codes::stt_not_installed)) refresh_model_status(state, input.paths);
        auto label = phrase_shown(state);
        std::lock_guard budget_lock(state.budget_lock);
        if (++state.budget.failures >= failures_before_pause) {
            state.budget.failures = 0;
            state.budget.paused_until = clock->now() + failure_pause;
            std::lock_guard config_lock(state.config_lock);
            state.model_note = fmt::format("“{}” is paused for a minute: {}", label, error.text());
        }
        return;
    }
    {
        std::lock_guard lock(state.budget_lock);
        state.budget.failures = 0;
        state.budget.paused_until.reset();
    }
    {
        std::lock_guard lock(state.config_lock);
        state.model_note.reset();
    }
    log::debug(log_target, "wake: {} ms utterance transcribed by {} in {} ms", length, input.engine.title,
               std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started).count());
    auto found = phrase::match_phrase(input.lexicon, *transcript);
    if (!found) return;
    if (!found->command && state.speaking) {
        bool fresh = false;
        {
            std::lock_guard lock(state.config_lock);
            fresh = !state.last_accept || *state.last_accept < input.utterance_at;
        }
        if (fresh) {
            log::debug(log_target, "wake: phrase heard; waiting for the request that follows");
            std::lock_guard lock(state.pending_lock);
            state.pending = PendingPhrase{*transcript, clock->now(), input.utterance_at, input.generation};
            return;
        }
    }
    emit_wake(state, app, WakeEvent{"phrase", *transcript, found->command}, input.generation, input.utterance_at);
}

void request_task(App& app, TaskInput input, std::string phrase_transcript) {
    auto& state = *input.state;
    auto transcript = phrase::transcribe_utterance(std::move(input.utterance), input.paths, input.engine);
    state.transcribing = false;
    WakeEvent event{"phrase", phrase_transcript, std::nullopt};
    if (transcript) {
        if (auto again = phrase::match_phrase(input.lexicon, *transcript)) {
            event.command = again->command;
        } else {
            auto tokens = phrase::tokenize(*transcript);
            event.command = phrase::extract_command(input.lexicon.polite_words, *transcript, tokens, 0);
        }
        event.transcript = unicode::trim(phrase_transcript + " " + *transcript);
    } else {
        log::warn(log_target, "wake: transcribing the request failed ({}): {}", transcript.error().code(),
                  transcript.error().text());
    }
    emit_wake(state, app, event, input.generation, input.utterance_at);
}

void run(App& app, std::shared_ptr<WakeState> state) {
    auto voice = app.state().try_get<VoiceState>();
    if (!voice) {
        set_status(*state, std::string("The wake listener couldn't start. Restart Orvo."), false);
        return;
    }
    Loop(app, std::move(state), std::move(voice), app.state().try_get<storage::AppPaths>()).run();
}

}  // namespace listener
}  // namespace orvo::voice::wake
