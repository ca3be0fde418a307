/*
 * Turns a stream of microphone messages into one recording with a speech window. Each sample is
 * cleaned, stored up to a limit and fed to two counters: one closes 20-ms frames for speech
 * detection, the other emits display levels. Detection calibrates a noise floor, then alternates
 * between waiting for speech and waiting for silence, and the segments it finds set the window in
 * finish. Autostop only asks for an end; samples are processed until the senders are gone.
 */
#include "voice/capture/loop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/events.h"
#include "voice/codes.h"

namespace orvo::voice::capture {
namespace {

// Must agree with the frame length of rate / 50 samples in the constructor, since silence and
// speech durations are counted in these steps.
constexpr std::uint32_t frame_ms = 20;
constexpr std::uint64_t calibration_frames = 5;
constexpr float initial_floor_db = -60.0f;
// Three loud frames in a row, 60 ms, open a segment, so a single click does not.
constexpr int start_run = 3;
constexpr std::uint32_t min_speech_ms = 300;
// The window opens 15 frames (300 ms) before the speech and closes 20 frames (400 ms) after it.
constexpr std::uint64_t pre_roll_frames = 15;
constexpr std::uint64_t post_roll_frames = 20;

// Stops at the largest value instead of wrapping, so an extreme duration cannot turn into a tiny
// limit.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

struct Segment {
    std::uint64_t start;
    std::uint64_t end;  // exclusive
};

}  // namespace

class CaptureMeter::Impl {
public:
    // At 48000 Hz a frame is 960 samples and a level period 1600. With max_ms 30000 the turn is
    // asked to end at 1440000 samples, while storage runs five seconds longer, to 1680000, for
    // audio that arrives before the stream stops.
    Impl(EventEmitter& events, std::uint32_t silence_ms, std::uint32_t max_ms, std::uint32_t rate)
        : events_(events),
          silence_ms_(silence_ms),
          rate_(rate),
          frame_(std::max<std::uint64_t>(rate / 50, 1)),
          level_period_(std::max<std::uint64_t>(rate / 30, 1)),
          max_samples_(mul_sat(rate, max_ms) / 1000),
          storage_limit_(mul_sat(rate, std::uint64_t(max_ms) + 5000) / 1000) {
        kept_.reserve(std::min<std::uint64_t>(mul_sat(rate, 10), storage_limit_));
        frame_buffer_.reserve(frame_);
    }

    void on_error(MicError const& error) {
        log::warn(codes::capture_log_target, "voice: input stream error (fatal: {}): {}", error.fatal, error.message);
        // Only the first fatal error is kept; non-fatal ones are just logged and capture goes on.
        if (error.fatal && !error_) {
            error_ = error.message;
            autostop("stream error");
        }
    }

    void on_block(std::vector<float> const& block) {
        for (float x : block) {
            float s = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
            // Past the limit samples are no longer stored, but detection and metering continue.
            if (kept_.size() < storage_limit_) kept_.push_back(s);
            frame_buffer_.push_back(s);
            // Frames are independent of block borders: a partial frame waits in the buffer for the
            // next block.
            if (frame_buffer_.size() == frame_) {
                detect();
                frame_buffer_.clear();
            }
            level_sum_ += double(s) * double(s);
            if (++level_count_ == level_period_) {
                emit_current_level();
                level_sum_ = 0;
                level_count_ = 0;
            }
        }
        // Counts samples received, not stored, and is checked once per block.
        received_ += block.size();
        if (received_ >= max_samples_) autostop("maximum length reached");
    }

    // Call once, at the end: the stored samples and the error are moved out.
    CaptureOutcome finish() {
        emit_level(events_, 0.0, false);
        CaptureOutcome out;
        auto n = kept_.size();
        out.trim_start = 0;
        out.trim_end = n;
        std::optional<std::uint64_t> s, e;
        // The window runs from the first finished segment to the last, pauses included. If none
        // was finished, speech still in progress supplies it.
        if (!segments_.empty()) {
            s = segments_.front().start;
            e = segments_.back().end;
        } else if (speaking_) {
            s = segment_start_;
            e = last_loud_ + 1;
        }
        if (s) {
            // With 960-sample frames, a segment from frame 50 to 100 (exclusive) gives 35 * 960 =
            // 33600 to 120 * 960 = 115200, both capped at n. Speech still running extends the end
            // to n.
            std::uint64_t start = std::min<std::uint64_t>(mul_sat(*s > pre_roll_frames ? *s - pre_roll_frames : 0, frame_), n);
            std::uint64_t end = speaking_ ? n : std::min<std::uint64_t>(mul_sat(*e + post_roll_frames, frame_), n);
            // Speech found only beyond the stored samples gives an empty window; the whole
            // recording then stays selected, as when no speech was found.
            if (start < end) {
                out.trim_start = start;
                out.trim_end = end;
            }
        }
        out.samples = std::move(kept_);
        out.error = std::move(error_);
        out.rate = rate_;
        return out;
    }

private:
    void emit_current_level() {
        double rms = std::sqrt(level_sum_ / double(level_count_));
        double level = 0.0;
        // Maps -60 dB to 0 and 0 dB to 1: an rms of 0.1 is -20 dB and shows as 0.667. The guard
        // keeps log10 away from zero.
        if (rms > 0x1p-150) level = std::clamp((20.0 * std::log10(rms) + 60.0) / 60.0, 0.0, 1.0);
        emit_level(events_, level, speaking_);
    }

    void autostop(char const* reason) {
        // on_block calls this again for each block past the maximum, so the flag keeps the event
        // to one per capture.
        if (!autostop_sent_) {
            log::info(codes::capture_log_target, "voice: autostop ({})", reason);
            events_.emit("voice://autostop", nlohmann::json::object());
        }
        autostop_sent_ = true;
    }

    void detect() {
        float sum = 0.0f;
        for (float s : frame_buffer_) sum += s * s;
        float mean_square = sum / static_cast<float>(frame_buffer_.size());
        // The factor is 10 because this is a mean square, not an rms. Digital silence is held at
        // -180 dB instead of minus infinity.
        float db = 10.0f * std::log10(std::max(mean_square, 1e-18f));
        auto i = frame_index_++;
        // The first five frames (100 ms) only measure: the quietest sets the floor, and no speech
        // can start in them.
        if (i < calibration_frames) {
            if (!std::isnan(db) && db < calibration_min_) calibration_min_ = db;
            if (i == calibration_frames - 1) floor_ = std::clamp(calibration_min_, -90.0f, -45.0f);
            return;
        }
        if (!speaking_) {
            // A floor of -60 dB or lower gives a start threshold of -50; a floor of -45 gives -35.
            float threshold = std::max(floor_ + 10.0f, -50.0f);
            if (db > threshold) {
                // Remembers the first loud frame, so speech confirmed at frame 12 starts at frame
                // 10.
                if (loud_run_ == 0) candidate_ = i;
                if (++loud_run_ == start_run) {
                    speaking_ = true;
                    segment_start_ = candidate_;
                    last_loud_ = i;
                    loud_frames_ = start_run;
                    silence_ = 0;
                    loud_run_ = 0;
                }
            } else {
                loud_run_ = 0;
                // The floor drops quickly and rises slowly: from -60, a frame at -70 moves it to
                // -62, one at -52 to -59.6. It stands still during speech, so a voice does not
                // raise it.
                float rate = db < floor_ ? 0.2f : 0.05f;
                floor_ = std::clamp(floor_ + (db - floor_) * rate, -100.0f, -20.0f);
            }
            return;
        }
        // Lower than the start threshold (-54 against -50 for a floor of -60), so speech that
        // fades a little is not cut off.
        float threshold = std::max(floor_ + 6.0f, -54.0f);
        if (db >= threshold) {
            last_loud_ = i;
            if (loud_frames_ < std::numeric_limits<std::uint32_t>::max()) ++loud_frames_;
            silence_ = 0;
        } else if (silence_ <= std::numeric_limits<std::uint32_t>::max() - frame_ms) {
            silence_ += frame_ms;
        }
        if (silence_ >= silence_ms_) {
            speaking_ = false;
            silence_ = 0;
            // Counts loud frames, not elapsed time: at least 15 are needed. A shorter burst is
            // dropped without ending the turn.
            if (std::uint64_t(loud_frames_) * frame_ms >= min_speech_ms) {
                // The end lies just after the last loud frame, leaving out the silence that closed
                // the segment.
                segments_.push_back({segment_start_, last_loud_ + 1});
                autostop("end of speech");
            }
            loud_frames_ = 0;
        }
    }

    // Held by reference, so the emitter must outlive the meter.
    EventEmitter& events_;
    std::uint32_t silence_ms_;
    std::uint32_t rate_;
    std::uint64_t frame_;
    std::uint64_t level_period_;
    std::uint64_t max_samples_;
    std::uint64_t storage_limit_;

    std::uint64_t frame_index_ = 0;
    float calibration_min_ = std::numeric_limits<float>::infinity();
    float floor_ = initial_floor_db;
    bool speaking_ = false;
    int loud_run_ = 0;
    std::uint64_t candidate_ = 0;
    std::uint64_t segment_start_ = 0;
    std::uint64_t last_loud_ = 0;
    std::uint32_t loud_frames_ = 0;
    std::uint32_t silence_ = 0;
    std::vector<Segment> segments_;
    std::optional<std::string> error_;
    bool autostop_sent_ = false;
    std::uint64_t received_ = 0;
    std::vector<float> kept_;
    std::vector<float> frame_buffer_;
    double level_sum_ = 0;
    std::uint64_t level_count_ = 0;
};

CaptureMeter::CaptureMeter(EventEmitter& events, std::uint32_t silence_ms, std::uint32_t max_ms, std::uint32_t rate)
    : impl_(std::make_unique<Impl>(events, silence_ms, max_ms, rate)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
CaptureMeter::~CaptureMeter() = default;
void CaptureMeter::on_block(std::vector<float> const& block) { impl_->on_block(block); }
void CaptureMeter::on_error(MicError const& error) { impl_->on_error(error); }
CaptureOutcome CaptureMeter::finish() { return impl_->finish(); }

void emit_level(EventEmitter& events, double level, bool speaking) {
    events.emit("voice://level", nlohmann::json{{"rms", level}, {"speaking", speaking}});
}

CaptureOutcome capture_loop(Receiver<MicMessage> samples, EventEmitter& events, std::uint32_t silence_ms,
                            std::uint32_t max_ms, std::uint32_t rate) {
    CaptureMeter loop(events, silence_ms, max_ms, rate);
    // Queued messages are still handled after the last sender has gone; only then does recv return
    // nothing.
    while (auto message = samples.recv()) {
        if (auto* error = std::get_if<MicError>(&*message))
            loop.on_error(*error);
        else
            loop.on_block(std::get<MicSamples>(*message).samples);
    }
    samples.close();
    return loop.finish();
}

}  // namespace orvo::voice::capture
