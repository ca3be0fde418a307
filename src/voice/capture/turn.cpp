/*
 * Runs one microphone recording at a time, from opening the device to a WAV file on disk. start
 * launches one thread that holds the device and one that consumes its samples, then parks both in
 * a slot of VoiceState under a new id; stop, cancel and the delayed watchdog empty that slot and
 * join the threads. capture_lock is held for a whole start, stop or cancel, while capture_mutex
 * covers just a touch of the slot and is taken second. The loop thread leaves its result in a
 * shared outcome, which is read after the join.
 */
#include "voice/capture/turn.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/runtime.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "voice/audio.h"
#include "voice/capture/devices.h"
#include "voice/codes.h"
#include "voice/voice.h"
#include "voice/wake/state.h"

namespace orvo::voice::capture {
namespace {

constexpr auto ready_limit = std::chrono::seconds(10);
constexpr std::uint32_t default_max_ms = 30'000;

using Slot = std::optional<std::pair<std::uint64_t, ActiveCapture>>;

// A moved-from optional still counts as filled, so without the reset capturing would go on
// reporting true. The mutex is released before the caller joins a thread.
Slot take_slot(VoiceState& state) {
    std::lock_guard lock(state.capture_mutex);
    Slot taken = std::move(state.capture);
    state.capture.reset();
    return taken;
}

AppError permission_error() { return AppError::coded(codes::mic_permission, codes::permission_text); }

// The timer is not called off when the file goes away sooner; the check on firing covers that.
// symlink_status does not follow links, so a link or directory now at the path is left alone.
void delete_later(App& app, VoiceState& state, std::filesystem::path path) {
    state.clock->after(app, recording_lifetime, [path = std::move(path)] {
        std::error_code ec;
        auto status = std::filesystem::symlink_status(path, ec);
        if (ec || !std::filesystem::is_regular_file(status)) return;
        if (std::filesystem::remove(path, ec))
            log::debug(codes::log_target, "voice: deleted a recording that was never transcribed");
    });
}

// stop and cancel leave the timer running, so it compares ids when it fires: if capture 5 was
// stopped and 6 is running, the timer of 5 finds 6 and does nothing. The weak pointer keeps a
// pending timer from holding the state alive, and the joins in finish are why the work moves to
// the blocking pool.
void watchdog(App& app, std::shared_ptr<VoiceState> state, std::uint64_t id, std::chrono::milliseconds delay) {
    std::weak_ptr<VoiceState> weak = state;
    state->clock->after(app, delay, [&app, weak, id] {
        boost::asio::post(app.runtime().blocking(), [&app, weak, id] {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard serial(state->capture_lock);
            Slot taken;
            {
                std::lock_guard lock(state->capture_mutex);
                if (state->capture && state->capture->first == id) {
                    taken = std::move(state->capture);
                    state->capture.reset();
                }
            }
            // Returning here also leaves the push-to-talk flag alone, which may by now belong to a
            // newer capture.
            if (!taken) return;
            log::warn(codes::log_target, "voice: a capture was never stopped; closing the microphone");
            finish(std::move(taken->second));
            wake::set_push_to_talk(app, false);
        });
    });
}

std::string path_text(std::filesystem::path const& path) { return unicode::to_utf8_lossy(path.string()); }

}  // namespace

// Dropping the sender must come first: the microphone thread holds its stream until then, and the
// join would wait forever. Destroying a std::thread that is still joinable ends the process, hence
// both joins; after finish or a move there is nothing left to join.
ActiveCapture::~ActiveCapture() {
    stop.reset();
    if (microphone.joinable()) microphone.join();
    if (loop.joinable()) loop.join();
}

nlohmann::ordered_json CaptureResult::to_json() const {
    nlohmann::ordered_json out;
    out["path"] = path;
    out["durationMs"] = duration_ms;
    out["peak"] = peak;
    return out;
}

std::optional<CaptureOutcome> finish(ActiveCapture capture) {
    capture.stop.send(StopMessage{});
    capture.stop.reset();
    if (capture.microphone.joinable()) capture.microphone.join();
    if (capture.loop.joinable()) capture.loop.join();
    // The pointer is null in a default-made capture, and the optional is empty when the loop
    // threw. The join above orders the loop's write before this read, so no lock is needed.
    if (!capture.outcome || !*capture.outcome) return std::nullopt;
    return std::move(**capture.outcome);
}

// Takes the slot's mutex alone, so it need not wait for a slow start or stop; it says false while
// either waits on its threads.
bool capturing(App& app) {
    auto state = voice_state(app);
    std::lock_guard lock(state->capture_mutex);
    return state->capture.has_value();
}

Result<void> start(App& app, StartOptions options) {
    auto state = voice_state(app);
    std::lock_guard serial(state->capture_lock);
    // A new start silently replaces a running capture: no file, no event.
    if (auto previous = take_slot(*state)) finish(std::move(previous->second));

    auto current = settings::get(app);
    std::optional<std::string> device;
    if (options.device && !unicode::is_blank(*options.device))
        device = unicode::trim(*options.device);
    else if (current.voice.inputDevice)
        device = current.voice.inputDevice;
    auto silence = std::clamp<std::uint32_t>(options.silence_ms.value_or(current.voice.silenceMs), 400, 4000);
    // An explicit 0 becomes 1000 ms, while a missing value becomes 30 000.
    auto max = options.max_ms ? std::clamp<std::uint32_t>(*options.max_ms, 1000, 300'000) : default_max_ms;

    // Raised before the device is opened, so each error return below goes through fail, which
    // lowers it again.
    wake::set_push_to_talk(app, true);
    auto fail = [&app](AppError error) -> Result<void> {
        wake::set_push_to_talk(app, false);
        return error;
    };
    if (mic_consent_denied(app)) return fail(permission_error());

    auto [samples_tx, samples_rx] = make_channel<MicMessage>();
    auto [stop_tx, stop_rx] = make_channel<StopMessage>();
    auto [ready_tx, ready_rx] = make_channel<ReadyMessage>();
    std::thread microphone;
    try {
        microphone = std::thread([host = state->host, samples = std::move(samples_tx), ready = std::move(ready_tx),
                                  stop = std::move(stop_rx), device]() mutable {
            pthread_setname_np(pthread_self(), "mivor-audio-in");
            run_microphone_thread(std::move(host), std::move(samples), std::move(ready), std::move(stop), std::move(device));
        });
    } catch (std::system_error const& e) {
        return fail(AppError::io(e.code()));
    }

    auto ready = ready_rx.recv_until(std::chrono::steady_clock::now() + ready_limit);
    if (!ready) {
        // Its stop is dropped, so the thread ends as soon as the device answers; it is joined on the blocking
        // pool, which the runtime waits for at exit.
        stop_tx.reset();
        app.runtime().post_blocking([late = std::make_shared<std::thread>(std::move(microphone))] { late->join(); });
        return fail(AppError::coded(codes::mic_unavailable, codes::no_response_text));
    }
    // The outer optional says whether a message came, the inner Result whether the device opened.
    // After a failed open there is no stream to hold, so the thread ends without a stop message.
    if (!*ready) {
        microphone.join();
        return fail(std::move(*ready).release_error());
    }
    auto opened = std::move(**ready);
    // Here the stream is open and the thread is waiting, so it needs the stop message before the
    // join.
    if (opened.sample_rate == 0) {
        stop_tx.send(StopMessage{});
        microphone.join();
        return fail(AppError::coded(codes::mic_format, codes::invalid_rate_text));
    }
    log::info(codes::capture_log_target, "voice: capturing from {} at {} Hz", opened.device_name, opened.sample_rate);

    auto outcome = std::make_shared<std::optional<CaptureOutcome>>();
    std::thread loop;
    try {
        loop = std::thread([&app, rx = std::move(samples_rx), outcome, silence, max, rate = opened.sample_rate]() mutable {
            pthread_setname_np(pthread_self(), "mivor-voice-vad");
            try {
                *outcome = capture_loop(std::move(rx), app.events(), silence, max, rate);
            } catch (...) {
                // An exception leaving a thread function would end the process. The empty outcome
                // makes finish return none, which stop reports as mic_error.
                outcome->reset();
            }
        });
    } catch (std::system_error const& e) {
        stop_tx.send(StopMessage{});
        microphone.join();
        return fail(AppError::io(e.code()));
    }
    log::info(codes::log_target, "voice: capture started on {}", opened.device_name);

    ActiveCapture active;
    active.stop = std::move(stop_tx);
    active.device_name = opened.device_name;
    active.microphone = std::move(microphone);
    active.loop = std::move(loop);
    active.outcome = outcome;
    auto id = ++state->capture_seq;
    Slot replaced;
    {
        std::lock_guard lock(state->capture_mutex);
        replaced = std::move(state->capture);
        state->capture.emplace(id, std::move(active));
    }
    // Joined after the mutex is released, so that capturing is not held up by it.
    if (replaced) finish(std::move(replaced->second));
    // With the default limit this fires after 30 + 20 = 50 seconds.
    watchdog(app, state, id, std::chrono::milliseconds(max) + watchdog_margin);
    return ok();
}

Result<CaptureResult> stop(App& app) {
    auto state = voice_state(app);
    std::lock_guard serial(state->capture_lock);
    auto taken = take_slot(*state);
    if (!taken) {
        wake::set_push_to_talk(app, false);
        return AppError::coded(codes::not_capturing, codes::not_capturing_text);
    }
    auto outcome = finish(std::move(taken->second));
    wake::set_push_to_talk(app, false);
    if (!outcome) return AppError::coded(codes::mic_error, codes::worker_stopped_text);

    auto n = outcome->samples.size();
    // A tenth of a second: 4800 samples at 48 000 Hz. Below that length a stream error ends the
    // turn; with more samples the turn goes on with what was recorded.
    std::size_t minimum = outcome->rate / 10;
    if (outcome->error && n < minimum)
        return AppError::coded(codes::mic_lost, fmt::format("The microphone stopped working: {}", *outcome->error));
    auto from = std::min(outcome->trim_start, n);
    auto to = std::min(outcome->trim_end, n);
    // Adding to from avoids an unsigned subtraction: for from 9000 and to 5000, to - from would
    // wrap to a huge length and pass.
    if (to < from + minimum) return AppError::coded(codes::capture_too_short, codes::too_short_text);

    std::vector<float> window(outcome->samples.begin() + static_cast<std::ptrdiff_t>(from),
                              outcome->samples.begin() + static_cast<std::ptrdiff_t>(to));
    float peak = 0.0f;
    for (float x : window)
        if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    peak = std::min(peak, 1.0f);
    // The test is for exactly zero, so one faint sample is enough to pass. Consent is asked again
    // because it may have changed since start.
    if (peak == 0.0f) {
        if (mic_consent_denied(app)) return permission_error();
        return AppError::coded(codes::mic_silent, fmt::format("The microphone recorded only silence. Check that it isn't "
                                                              "muted. If it keeps happening: {}.",
                                                              codes::permission_text));
    }

    auto converted = audio::resample_to_speech_rate(window, outcome->rate);
    audio::normalize_level(converted);
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    std::error_code ec;
    std::filesystem::create_directories(paths->temp_dir, ec);
    if (ec) return AppError::io(ec);
    auto path = paths->temp_dir / audio::capture_file_name();
    TRY(audio::write_wav(path, converted));

    // Multiplying before dividing keeps the milliseconds: a count of half speech_rate gives 500,
    // not 0. The length is that of the trimmed window.
    CaptureResult result{path_text(path), std::uint64_t(converted.size()) * 1000 / audio::speech_rate, peak};
    delete_later(app, *state, path);
    return result;
}

// Waits for both threads and drops their result, so no file is written. With nothing running it
// just lowers the flag.
void cancel(App& app) {
    auto state = voice_state(app);
    std::lock_guard serial(state->capture_lock);
    if (auto taken = take_slot(*state)) finish(std::move(taken->second));
    wake::set_push_to_talk(app, false);
}

}  // namespace orvo::voice::capture
