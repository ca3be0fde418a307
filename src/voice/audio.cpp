/*
 * Prepares mono float samples for speech recognition and stores them as WAV. Resampling, level
 * adjustment and encoding are separate steps that the caller combines; wav_bytes stamps
 * speech_rate on its output, so samples must have been brought to that rate first. NaN samples
 * pass through the level step and become silence when encoded.
 */
#include "voice/audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <soxr.h>

#include "common/log.h"
#include "common/uuid.h"
#include "common/wav.h"
#include "voice/codes.h"

namespace orvo::voice::audio {
namespace {

// Needs a non-empty input and a non-zero rate, which the caller has checked; n - 1 would wrap on
// an empty one. From 44100 Hz the step is 2.75625, so output 1 mixes 0.24375 of sample 2 with
// 0.75625 of sample 3.
std::vector<float> linear(std::vector<float> const& in, std::uint32_t rate) {
    double step = double(rate) / double(speech_rate);
    auto n = in.size();
    auto count = static_cast<std::size_t>(std::floor(double(n) / step));
    std::vector<float> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        double position = double(k) * step;
        auto i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(position)), n - 1);
        auto j = std::min<std::size_t>(i + 1, n - 1);
        double f = position - double(i);
        out[k] = static_cast<float>((1.0 - f) * in[i] + f * in[j]);
    }
    return out;
}


}  // namespace

std::vector<float> resample_to_speech_rate(std::vector<float> const& samples, std::uint32_t rate) {
    if (samples.empty()) return {};
    if (rate == speech_rate) return samples;
    auto n = samples.size();
    // Must come before the length formula, which divides by the rate.
    if (rate == 0) {
        log::warn(codes::audio_log_target, "FFT resampler unavailable for {} Hz ({}); using linear interpolation", rate,
                  "the input rate is zero");
        return samples;
    }
    // Rounds up in 64-bit arithmetic: 100 samples at 44100 Hz give 36.28, so 37.
    auto want = static_cast<std::size_t>((std::uint64_t(n) * speech_rate + rate - 1) / rate);
    // The spare 16 samples let the resampler deliver slightly more than wanted; the surplus is cut
    // below.
    std::vector<float> out(want + 16, 0.0f);
    std::size_t produced = 0;
    auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    auto quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = soxr_oneshot(rate, speech_rate, 1, samples.data(), n, nullptr, out.data(), out.size(), &produced,
                                      &io, &quality, nullptr);
    if (error) {
        log::warn(codes::audio_log_target, "FFT resampler unavailable for {} Hz ({}); using linear interpolation", rate,
                  error);
        return linear(samples, rate);
    }
    // Padded with silence or cut to exactly the length the input lasts.
    out.resize(produced);
    out.resize(want, 0.0f);
    return out;
}

void normalize_level(std::vector<float>& samples) {
    float peak = 0.0f;
    for (float x : samples)
        if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    // An infinite sample counts as full scale, so such a take is left alone.
    peak = std::min(peak, 1.0f);
    // Silence leaves here too, which keeps the division below away from zero.
    if (!(peak > 0.0f && peak < 0.5f)) return;
    // A peak of 0.3 gets gain 3 and reaches 0.9; a peak of 0.05 would need 18, is held to 8 and
    // reaches 0.4.
    float gain = std::min(0.9f / peak, 8.0f);
    for (float& x : samples) x = std::clamp(x * gain, -1.0f, 1.0f);
}

std::vector<std::uint8_t> wav_bytes(std::vector<float> const& samples) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.size());
    for (float x : samples) {
        float v = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
        // Scaling by 32767 keeps +1.0 within 16 bits; 0.5 gives 16383.5, which rounds to 16384.
        auto q = static_cast<long>(std::lround(double(v) * 32767.0));
        pcm.push_back(static_cast<std::int16_t>(std::clamp<long>(q, -32768, 32767)));
    }
    return pcm16_wav(pcm, speech_rate);
}

Result<void> write_new_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return AppError::io(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return AppError::io(err);
        }
        // A write may take only part of the data, so the next round continues behind it.
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close, so its result counts.
    if (::close(fd) != 0) return AppError::io(errno);
    return ok();
}

Result<void> write_wav(std::filesystem::path const& path, std::vector<float> const& samples) {
    auto bytes = wav_bytes(samples);
    return write_new_file(path, bytes);
}

std::string capture_file_name() {
    auto id = uuid_v4();
    std::erase(id, '-');
    return "mivor-capture-" + id + ".wav";
}

}  // namespace orvo::voice::audio
