// The wake listener's voice-activity detector: follows the loudness of the microphone in 20 ms frames against
// an adaptive noise floor and cuts each finished stretch of speech, with 250 ms before its first loud frame and
// 150 ms after its last voiced one, out of a backlog of the last 7.5 s. Stretches too short, too sparse or too
// long are dropped here. Pure computation; only a cut utterance allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "settings/types.h"

namespace orvo::voice::wake {

struct Utterance {
    std::vector<float> samples;  // mono, within [-1, 1]
    std::uint32_t rate = 0;
};

class SpeechSegmenter {
public:
    SpeechSegmenter(std::uint32_t sample_rate, WakeSensitivity sensitivity);
    // A fresh segmenter with the same parameters; it keeps the previous noise floor when that one had
    // finished its calibration.
    static SpeechSegmenter resume(SpeechSegmenter const& previous);

    // The last utterance completed within the block. Frames straddle blocks.
    std::optional<Utterance> push(std::span<float const> block);
    bool in_speech() const { return in_speech_; }
    float noise_floor() const { return noise_floor_; }
    std::uint32_t rate() const { return rate_; }

private:
    struct Params {
        float start_margin_db;
        float start_min_db;
        float continue_margin_db;
        float continue_min_db;
    };

    std::optional<Utterance> close_frame();
    std::optional<Utterance> cut() const;
    float backlog_at(std::uint64_t position) const;

    WakeSensitivity sensitivity_;
    Params params_;
    std::uint32_t rate_;
    std::uint64_t frame_size_;
    std::vector<float> frame_buf_;
    // Circular: `backlog_len_` samples ending just before `backlog_head_`.
    std::vector<float> backlog_;
    std::uint64_t backlog_head_ = 0;
    std::uint64_t backlog_len_ = 0;
    std::uint64_t backlog_origin_ = 0;
    std::uint64_t frame_index_ = 0;
    float noise_floor_ = -60.0f;
    float calib_min_ = 0.0f;
    std::uint32_t loud_run_ = 0;
    std::uint64_t loud_start_ = 0;
    bool in_speech_ = false;
    bool too_long_ = false;
    std::uint64_t utt_start_ = 0;
    std::uint64_t last_voiced_ = 0;
    std::uint32_t voiced_frames_ = 0;
    std::uint32_t quiet_run_ = 0;
};

}  // namespace orvo::voice::wake
