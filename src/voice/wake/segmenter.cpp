/*
 * Turns a stream of samples into finished utterances. Samples go into a circular backlog and a
 * frame buffer; each full frame is measured and drives a small state machine that calibrates the
 * noise floor, waits for speech, then follows it until enough silence has passed. Frame numbers
 * and backlog positions count from the same origin, which is how a stretch noted in frames is
 * found again in samples.
 */
#include "voice/wake/segmenter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo::voice::wake {
namespace {

constexpr std::uint64_t calibration_frames = 5;
constexpr std::uint32_t start_frames = 3;
constexpr std::uint32_t end_silence_frames = 24;     // 480 ms
constexpr std::uint32_t min_voiced_frames = 15;      // 300 ms
constexpr std::uint64_t min_span_frames = 20;        // 400 ms
// The closing silence counts towards this limit, so a kept stretch with its silence and 250 ms of
// pre-roll needs at most 6.25 s of the 7.5 s backlog. Raising the limit means checking the backlog
// too.
constexpr std::uint64_t max_span_frames = 300;       // 6 s

float clamp_floor(float floor) { return std::clamp(floor, -100.0f, -25.0f); }

}  // namespace

SpeechSegmenter::SpeechSegmenter(std::uint32_t sample_rate, WakeSensitivity sensitivity)
    : sensitivity_(sensitivity),
      rate_(std::max<std::uint32_t>(sample_rate, 1000)),
      frame_size_(std::uint64_t{rate_} * 20 / 1000),
      backlog_(std::uint64_t{rate_} * 7500 / 1000) {
    static constexpr Params table[] = {{11.0f, -44.0f, 5.0f, -54.0f},
                                       {9.0f, -48.0f, 5.0f, -54.0f},
                                       {7.5f, -52.0f, 5.0f, -56.0f}};
    params_ = table[static_cast<int>(sensitivity)];
    frame_buf_.reserve(frame_size_);
}

SpeechSegmenter SpeechSegmenter::resume(SpeechSegmenter const& previous) {
    SpeechSegmenter next(previous.rate_, previous.sensitivity_);
    if (previous.frame_index_ >= calibration_frames) {
        next.noise_floor_ = previous.noise_floor_;
        next.frame_index_ = calibration_frames;
        // Skipping calibration starts the frame count at 5, so the sample origin moves along, to
        // 1600 at 16 kHz; otherwise cut() would look in the wrong place.
        next.backlog_origin_ = calibration_frames * next.frame_size_;
    }
    return next;
}

std::optional<Utterance> SpeechSegmenter::push(std::span<float const> block) {
    std::optional<Utterance> last;
    auto const capacity = backlog_.size();
    for (float x : block) {
        // A single NaN would otherwise spread through the level into the noise floor.
        x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
        backlog_[backlog_head_] = x;
        backlog_head_ = (backlog_head_ + 1) % capacity;
        if (backlog_len_ == capacity) ++backlog_origin_;
        else ++backlog_len_;
        frame_buf_.push_back(x);
        if (frame_buf_.size() == frame_size_) {
            if (auto utterance = close_frame()) last = std::move(utterance);
            frame_buf_.clear();
        }
    }
    return last;
}

std::optional<Utterance> SpeechSegmenter::close_frame() {
    auto const k = frame_index_;
    float sum = 0.0f;
    for (float x : frame_buf_) sum += x * x;
    // The lower bound avoids the logarithm of zero; digital silence reads as -180 dB.
    float level = 10.0f * std::log10(std::max(sum / static_cast<float>(frame_size_), 1e-18f));
    ++frame_index_;

    if (k < calibration_frames) {
        // The quietest calibration frame sets the floor, so a short noise among them does not
        // raise it.
        calib_min_ = k == 0 ? level : std::min(calib_min_, level);
        if (k == calibration_frames - 1) noise_floor_ = std::clamp(calib_min_, -90.0f, -40.0f);
        return std::nullopt;
    }

    if (!in_speech_) {
        // With the middle row, a floor of -60 gives max(-51, -48) = -48, and a floor of -50 gives
        // -41.
        float threshold = std::max(noise_floor_ + params_.start_margin_db, params_.start_min_db);
        if (level > threshold) {
            if (loud_run_ == 0) loud_start_ = k;
            ++loud_run_;
            if (loud_run_ == start_frames) {
                in_speech_ = true;
                too_long_ = false;
                // Speech is confirmed on the third loud frame in a row but dated back to the
                // first.
                utt_start_ = loud_start_;
                last_voiced_ = k;
                voiced_frames_ = loud_run_;
                quiet_run_ = 0;
                loud_run_ = 0;
            }
        } else {
            loud_run_ = 0;
            // Falls faster than it rises: from -60, a frame at -70 gives -62, one at -50 only
            // -59.5.
            noise_floor_ = clamp_floor(noise_floor_ + (level - noise_floor_) * (level < noise_floor_ ? 0.2f : 0.05f));
        }
        return std::nullopt;
    }

    // Lower than the starting threshold, so speech that fades a little is not broken up.
    float threshold = std::max(noise_floor_ + params_.continue_margin_db, params_.continue_min_db);
    if (level >= threshold) {
        last_voiced_ = k;
        if (voiced_frames_ != std::numeric_limits<std::uint32_t>::max()) ++voiced_frames_;
        quiet_run_ = 0;
    } else {
        ++quiet_run_;
    }
    // The floor is otherwise frozen during speech. Letting it creep towards the level here allows
    // a steady noise to sink below the threshold and the stretch to end, to be dropped then.
    if (k + 1 - utt_start_ > max_span_frames) {
        too_long_ = true;
        noise_floor_ = clamp_floor(noise_floor_ + (level - noise_floor_) * 0.01f);
    }
    if (quiet_run_ < end_silence_frames) return std::nullopt;
    in_speech_ = false;
    quiet_run_ = 0;
    auto span = last_voiced_ + 1 - utt_start_;
    bool keep = span >= min_span_frames && !too_long_ && voiced_frames_ >= min_voiced_frames;
    voiced_frames_ = 0;
    if (!keep || span > max_span_frames) return std::nullopt;
    return cut();
}

float SpeechSegmenter::backlog_at(std::uint64_t position) const {
    auto const capacity = backlog_.size();
    auto offset = position - backlog_origin_;  // within [0, backlog_len_)
    // Capacity is added before subtracting because the values are unsigned.
    auto oldest = (backlog_head_ + capacity - backlog_len_) % capacity;
    return backlog_[(oldest + offset) % capacity];
}

// At 16 kHz, frames 100 to 149 give samples 28000 up to 50400, which is 1.4 s. The 150 ms tail
// lies within the silence already recorded.
std::optional<Utterance> SpeechSegmenter::cut() const {
    auto start = utt_start_ * frame_size_;
    auto pre_roll = std::uint64_t{rate_} / 4;
    auto from = std::max(start > pre_roll ? start - pre_roll : 0, backlog_origin_);
    auto to = std::min((last_voiced_ + 1) * frame_size_ + std::uint64_t{rate_} * 150 / 1000,
                       backlog_origin_ + backlog_len_);
    if (to <= from) return std::nullopt;
    Utterance out;
    out.rate = rate_;
    out.samples.reserve(to - from);
    for (auto p = from; p < to; ++p) out.samples.push_back(backlog_at(p));
    return out;
}

}  // namespace orvo::voice::wake
