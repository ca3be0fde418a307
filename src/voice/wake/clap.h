// The double-clap detector: two short, sharp, similar claps 180 to 700 ms apart, with quiet before the first
// and a clear dip between them. Pure computation over 10 ms frames; it keeps no time of day.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "settings/types.h"

namespace orvo::voice::wake {

struct ClapParams {
    float rise_db;
    float min_level_db;
    float min_peak;
    float decay_db;
    float min_bright_ratio;
    float max_peak_diff_db;
    float max_dip_db;
    std::uint64_t max_clap_frames;
    std::uint64_t quiet_before_frames;
    float onset_jump_db = 6.0f;
    std::uint64_t decay_frames = 8;
    std::uint64_t min_gap_frames = 18;
    std::uint64_t max_gap_frames = 70;
    std::uint64_t settle_extra_frames = 15;
    std::uint64_t settle_min_frames = 35;
    std::uint64_t settle_max_frames = 80;
    std::uint64_t lockout_frames = 150;
    std::uint64_t refractory_frames = 250;

    static ClapParams for_sensitivity(WakeSensitivity sensitivity);
};

class ClapDetector {
public:
    ClapDetector(std::uint32_t sample_rate, WakeSensitivity sensitivity);

    // The number of double claps completed within the block. A partly filled frame carries over.
    std::uint32_t push(std::span<float const> block);

private:
    struct Candidate {
        std::uint64_t start;
        std::uint64_t peak_frame;
        double energy_hp;
        double energy_raw;
        float floor;
        float peak_db;
        float max_abs;
        bool sharp;
        bool decayed;
    };
    struct FirstClap {
        std::uint64_t frame;
        float peak_db;
        float floor;
    };
    struct PendingPair {
        std::uint64_t frame;
        std::uint64_t until;
    };

    bool close_frame();
    float median_floor() const;
    void end_candidate(Candidate const& c, std::uint64_t age);
    void accept(Candidate const& c);
    bool onset_in(std::uint64_t from, std::uint64_t to) const;  // any onset o with from <= o < to

    ClapParams params_;
    std::uint64_t frame_size_;
    float alpha_;
    float x_prev_ = 0.0f;
    float y_prev_ = 0.0f;
    std::uint64_t frame_count_ = 0;
    double sum_x2_ = 0.0;
    double sum_y2_ = 0.0;
    float frame_peak_ = 0.0f;
    std::uint64_t frame_index_ = 0;
    float history_[30];
    std::uint64_t history_len_ = 0;
    std::uint64_t history_pos_ = 0;
    float prev_level_ = -120.0f;
    std::deque<std::uint64_t> onsets_;
    std::optional<Candidate> candidate_;
    std::optional<FirstClap> first_;
    float max_between_;
    std::optional<PendingPair> pending_;
    std::uint64_t refractory_until_ = 0;
    std::uint64_t lockout_until_ = 0;
};

}  // namespace orvo::voice::wake
