#include "voice/wake/clap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orvo::voice::wake {
namespace {

constexpr std::uint64_t history_size = 30;
constexpr std::uint64_t floor_min_levels = 10;
constexpr std::uint64_t onset_memory_frames = 200;
constexpr std::uint64_t energy_frames = 3;
constexpr std::uint64_t longest_event_age = 99;  // an event lasts at most 100 frames
constexpr float rc_seconds = 0.00015915494f;      // 1 / (2π · 1000 Hz)

}  // namespace

ClapParams ClapParams::for_sensitivity(WakeSensitivity sensitivity) {
    auto index = static_cast<std::uint64_t>(sensitivity);
    static constexpr float rise[] = {24, 18, 13};
    static constexpr float min_level[] = {-30, -36, -44};
    static constexpr float min_peak[] = {0.25f, 0.12f, 0.05f};
    static constexpr float decay[] = {14, 12, 10};
    static constexpr float bright[] = {0.4f, 0.3f, 0.2f};
    static constexpr float peak_diff[] = {10, 14, 18};
    static constexpr float dip[] = {18, 15, 12};
    ClapParams p{};
    p.rise_db = rise[index];
    p.min_level_db = min_level[index];
    p.min_peak = min_peak[index];
    p.decay_db = decay[index];
    p.min_bright_ratio = bright[index];
    p.max_peak_diff_db = peak_diff[index];
    p.max_dip_db = dip[index];
    p.max_clap_frames = 12 + 3 * index;
    p.quiet_before_frames = 60 - 10 * index;
    return p;
}

ClapDetector::ClapDetector(std::uint32_t sample_rate, WakeSensitivity sensitivity)
    : params_(ClapParams::for_sensitivity(sensitivity)),
      frame_size_(std::max<std::uint64_t>(sample_rate / 100, 1)),
      alpha_(rc_seconds / (rc_seconds + 1.0f / static_cast<float>(std::max<std::uint32_t>(sample_rate, 1000)))),
      max_between_(-std::numeric_limits<float>::infinity()) {
    std::fill(std::begin(history_), std::end(history_), -120.0f);
}

std::uint32_t ClapDetector::push(std::span<float const> block) {
    std::uint32_t detected = 0;
    for (float x : block) {
        x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
        float y = alpha_ * (y_prev_ + x - x_prev_);
        x_prev_ = x;
        y_prev_ = y;
        sum_x2_ += static_cast<double>(x) * x;
        sum_y2_ += static_cast<double>(y) * y;
        frame_peak_ = std::max(frame_peak_, std::fabs(x));
        if (++frame_count_ == frame_size_) {
            if (close_frame()) ++detected;
            frame_count_ = 0;
            sum_x2_ = 0.0;
            sum_y2_ = 0.0;
            frame_peak_ = 0.0f;
        }
    }
    return detected;
}

float ClapDetector::median_floor() const {
    std::array<float, history_size> levels{};
    std::copy_n(history_, history_len_, levels.begin());
    auto rank = levels.begin() + history_len_ / 2;
    std::nth_element(levels.begin(), rank, levels.begin() + history_len_);
    return *rank;
}

bool ClapDetector::onset_in(std::uint64_t from, std::uint64_t to) const {
    return std::any_of(onsets_.begin(), onsets_.end(), [&](std::uint64_t o) { return from <= o && o < to; });
}

bool ClapDetector::close_frame() {
    auto const f = frame_index_;
    auto const n = static_cast<double>(frame_size_);
    double raw = sum_x2_ / n;
    double hp = sum_y2_ / n;
    auto level = static_cast<float>(10.0 * std::log10(std::max(raw, 1e-12)));
    ++frame_index_;

    auto store = [&] {
        history_[history_pos_] = level;
        history_pos_ = (history_pos_ + 1) % history_size;
        history_len_ = std::min(history_len_ + 1, history_size);
        prev_level_ = level;
    };
    if (history_len_ < floor_min_levels) {
        store();
        return false;
    }
    float floor = median_floor();

    if (candidate_) {
        auto& c = *candidate_;
        auto age = f - c.start;
        if (age < energy_frames) {
            c.energy_hp += hp;
            c.energy_raw += raw;
            if (level - c.floor >= params_.rise_db && level >= params_.min_level_db) c.sharp = true;
        }
        if (level > c.peak_db) {
            c.peak_db = level;
            c.peak_frame = f;
            c.decayed = false;
        } else if (!c.decayed && c.peak_db - level >= params_.decay_db) {
            c.decayed = f - c.peak_frame <= params_.decay_frames;
        }
        c.max_abs = std::max(c.max_abs, frame_peak_);
        if (!(age <= longest_event_age && level > std::max(c.peak_db - 20.0f, c.floor + 6.0f))) {
            auto ended = c;
            candidate_.reset();
            end_candidate(ended, age);
        }
    } else {
        bool onset = level - floor >= params_.rise_db - params_.onset_jump_db &&
                     level - prev_level_ >= params_.onset_jump_db &&
                     level >= params_.min_level_db - 2 * params_.onset_jump_db;
        if (onset) {
            if (pending_ && f > pending_->frame) {
                pending_.reset();
                lockout_until_ = f + params_.lockout_frames;
            } else if (f < lockout_until_) {
                lockout_until_ = f + params_.lockout_frames;
            }
            onsets_.push_back(f);
            while (!onsets_.empty() && f - onsets_.front() > onset_memory_frames) onsets_.pop_front();
            candidate_ = Candidate{f,     f,     hp,   raw, floor, level, frame_peak_,
                                   level >= params_.min_level_db && level - floor >= params_.rise_db, false};
        } else if (first_) {
            max_between_ = std::max(max_between_, level);
        }
    }

    store();
    if (pending_ && f >= pending_->until) {
        pending_.reset();
        first_.reset();
        refractory_until_ = f + params_.refractory_frames;
        return true;
    }
    return false;
}

void ClapDetector::end_candidate(Candidate const& c, std::uint64_t age) {
    if (!c.sharp) {
        if (age > params_.max_clap_frames) first_.reset();
        return;
    }
    double ratio = c.energy_raw == 0.0 ? 0.0 : c.energy_hp / c.energy_raw;
    bool rejected = age > params_.max_clap_frames || !c.decayed || ratio < params_.min_bright_ratio ||
                    c.max_abs < params_.min_peak || c.start < refractory_until_ || c.start < lockout_until_;
    if (rejected) {
        first_.reset();
        return;
    }
    accept(c);
}

void ClapDetector::accept(Candidate const& c) {
    auto const s = c.start;
    auto quiet_from = s > params_.quiet_before_frames ? s - params_.quiet_before_frames : 0;
    bool isolated = !onset_in(quiet_from, s);
    auto p = first_;
    first_.reset();
    if (p) {
        auto gap = s - p->frame;
        bool pair = !onset_in(p->frame + 1, s) && gap >= params_.min_gap_frames && gap <= params_.max_gap_frames &&
                    std::fabs(p->peak_db - c.peak_db) <= params_.max_peak_diff_db &&
                    max_between_ <= p->peak_db - std::min(params_.max_dip_db, (p->peak_db - p->floor) / 2);
        if (pair) {
            auto settle = std::clamp(gap + params_.settle_extra_frames, params_.settle_min_frames,
                                     params_.settle_max_frames);
            pending_ = PendingPair{s, s + settle};
            return;
        }
    }
    if (isolated && !pending_) {
        first_ = FirstClap{s, c.peak_db, c.floor};
        max_between_ = -std::numeric_limits<float>::infinity();
    }
}

}  // namespace orvo::voice::wake
