#include "voice/tts/system.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/blocking.h"
#include "platform/speech_synth_espeak.h"
#include "voice/codes.h"
#include "voice/tts/language.h"

namespace orvo::voice::tts {

float speaking_rate(std::optional<double> asked) {
    // The rate is a 32-bit float: a value too large for one is infinite and one too small is zero, so both speak at 1.0.
    double wide = asked.value_or(1.0);
    bool fits = std::isfinite(wide) && std::fabs(wide) <= double(std::numeric_limits<float>::max());
    float rate = fits ? static_cast<float>(wide) : 1.0f;
    if (!(rate > 0.0f)) rate = 1.0f;
    return std::clamp(rate, 0.5f, 3.0f);
}

void sort_voices(std::vector<platform::SystemVoiceInfo>& voices) {
    auto rank = [](std::string const& tag) {
        auto lowered = unicode::lower_ascii(tag);
        if (lowered.rfind("cs", 0) == 0) return 0;
        if (lowered.rfind("en", 0) == 0) return 1;
        return 2;
    };
    std::stable_sort(voices.begin(), voices.end(), [&](auto const& a, auto const& b) {
        auto ra = rank(a.language), rb = rank(b.language);
        if (ra != rb) return ra < rb;
        if (a.language != b.language) return a.language < b.language;
        return unicode::lower(a.name) < unicode::lower(b.name);
    });
}

std::shared_ptr<platform::SpeechSynth> system_synth(App& app) {
    if (auto registered = app.state().try_get<platform::SpeechSynth>()) return registered;
    return platform::make_espeak_synth();
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> speak_system(App& app, std::string text,
                                                                       std::optional<std::string> voice_id,
                                                                       std::optional<double> rate) {
    platform::SpeechRequest request;
    request.text = unicode::trim(text);
    if (request.text.empty()) co_return AppError::coded(codes::tts_empty, "There is no text to speak.");
    if (voice_id) {
        auto trimmed = unicode::trim(*voice_id);
        if (!trimmed.empty()) request.voice_id = std::move(trimmed);
    }
    request.rate = speaking_rate(rate);
    if (looks_czech(request.text)) request.language = "cs";
    auto synth = system_synth(app);
    auto work = [synth, request]() -> Result<std::vector<std::uint8_t>> {
        bool missing = false;
        auto wav = synth->synthesize(request, missing);
        if (missing)
            log::warn(codes::tts_log_target, "voice: system voice {} is not installed, choosing another one",
                      nlohmann::json(*request.voice_id).dump());
        return wav;
    };
    auto wav = co_await core::run_blocking(app, work);
    if (!wav) co_return std::move(wav).release_error();
    static constexpr std::string_view riff = "RIFF";
    if (wav->size() < 44 || !std::equal(riff.begin(), riff.end(), wav->begin()))
        co_return AppError::coded(codes::tts_system_failed, "The system voice returned audio in an unexpected format.");
    co_return std::move(*wav);
}

boost::asio::awaitable<Result<nlohmann::ordered_json>> system_voices(App& app) {
    auto synth = system_synth(app);
    auto work = [synth] { return synth->voices(); };
    auto listed = co_await core::run_blocking(app, work);
    if (!listed) co_return std::move(listed).release_error();
    sort_voices(*listed);
    auto out = nlohmann::ordered_json::array();
    for (auto const& v : *listed) {
        out.push_back({{"id", v.id},
                       {"name", v.name},
                       {"language", v.language},
                       {"gender", v.gender ? nlohmann::ordered_json(*v.gender) : nlohmann::ordered_json(nullptr)}});
    }
    co_return out;
}

}  // namespace orvo::voice::tts
