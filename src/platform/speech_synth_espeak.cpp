/*
 * Turns text into WAV bytes with the voices of libespeak-ng, which is loaded into a function table
 * on first use. synthesize picks a voice, sets the pace and hands over the text; the library's
 * callback appends 16-bit samples to a local vector, which is then wrapped as a file. Both public
 * calls take one mutex and pass through init first, because voice, rate and callback are settings
 * of a single global engine.
 */
#include "platform/speech_synth_espeak.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/shared_library.h"
#include "common/wav.h"

namespace orvo::platform {
namespace {

constexpr char const* failed = "tts_system_failed";

// libespeak-ng is opened by the first use of a system voice, not by every start.
#define ORVO_ESPEAK_FUNCTIONS(X) \
    X(espeak_Initialize) \
    X(espeak_SetSynthCallback) \
    X(espeak_ListVoices) \
    X(espeak_SetVoiceByName) \
    X(espeak_SetVoiceByProperties) \
    X(espeak_SetParameter) \
    X(espeak_Synth) \
    X(espeak_Synchronize)

struct Espeak {
    ORVO_ESPEAK_FUNCTIONS(ORVO_LIBRARY_FIELD)
    std::string error;  // why the library is unavailable; empty once every function is found
};

// The static's initialiser runs once even with concurrent callers, so a failed load is remembered
// for the life of the process and not tried again.
Espeak const& espeak() {
    static Espeak const loaded = [] {
        static SharedLibrary library("libespeak-ng.so.1");
        Espeak table;
        (void)(true ORVO_ESPEAK_FUNCTIONS(ORVO_LIBRARY_BIND));
        return table;
    }();
    return loaded;
}

// The bytes 5, 'c', 's', 0, 0 give "cs". A null pointer or a zero first byte gives an empty
// string.
std::string first_language(char const* languages) {
    // A list of (priority byte, zero-terminated name), ended by an empty name.
    if (!languages || !languages[0]) return {};
    return std::string(languages + 1);
}

// The library calls this with each block of samples. The vector arrives as the user_data that was
// passed to espeak_Synth, and returning 0 lets the synthesis go on.
int collect(short* wav, int count, espeak_EVENT* events) {
    if (wav && count > 0 && events && events->user_data) {
        auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
        out->insert(out->end(), wav, wav + count);
    }
    return 0;
}

class EspeakSynth final : public SpeechSynth {
public:
    Result<std::vector<SystemVoiceInfo>> voices() override {
        std::lock_guard lock(mutex_);
        if (auto ready = init(); !ready) return std::move(ready).release_error();
        std::vector<SystemVoiceInfo> out;
        auto const** list = espeak().espeak_ListVoices(nullptr);
        for (; list && *list; ++list) {
            auto const* v = *list;
            SystemVoiceInfo info;
            info.id = v->identifier ? v->identifier : "";
            info.name = v->name ? v->name : "";
            info.language = first_language(v->languages);
            if (v->gender == 1) info.gender = "male";
            if (v->gender == 2) info.gender = "female";
            out.push_back(std::move(info));
        }
        return out;
    }

    Result<std::vector<std::uint8_t>> synthesize(SpeechRequest const& request, bool& voice_missing) override {
        std::lock_guard lock(mutex_);
        if (auto ready = init(); !ready) return std::move(ready).release_error();
        voice_missing = false;
        bool chosen = false;
        if (request.voice_id) {
            auto const** list = espeak().espeak_ListVoices(nullptr);
            for (; list && *list; ++list) {
                if ((*list)->identifier && *request.voice_id == (*list)->identifier) {
                    chosen = espeak().espeak_SetVoiceByName((*list)->identifier) == EE_OK;
                    break;
                }
            }
            // Also set when the voice is listed but the library does not accept it. A later match
            // by language leaves it set.
            voice_missing = !chosen;
        }
        if (!chosen && request.language) {
            espeak_VOICE spec{};
            spec.languages = request.language->c_str();
            chosen = espeak().espeak_SetVoiceByProperties(&spec) == EE_OK;
        }
        // The library keeps the voice of the previous request, so one is set even when neither id
        // nor hint gave any.
        if (!chosen) espeak().espeak_SetVoiceByName("en");
        // With espeak's normal 175 words a minute, 0.5 gives 87.5, rounded to 88, while 3.0 gives
        // 525 and is cut to the maximum of 450.
        auto wpm = static_cast<int>(std::lround(espeakRATE_NORMAL * double(request.rate)));
        espeak().espeak_SetParameter(espeakRATE, std::clamp(wpm, int(espeakRATE_MINIMUM), int(espeakRATE_MAXIMUM)), 0);
        std::vector<std::int16_t> samples;
        auto said = espeak().espeak_Synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, &samples);
        if (said != EE_OK || espeak().espeak_Synchronize() != EE_OK)
            return AppError::coded(failed, "System speech synthesis failed: espeak-ng refused the text.");
        if (samples.empty()) return AppError::coded(failed, "The system voice produced no audio.");
        // A WAV file holds its sizes in 32 bits. At two bytes a sample, 2147483625 samples pass
        // and one more does not.
        if (samples.size() * 2 >= (std::size_t{1} << 32) - 44)
            return AppError::coded(failed, "The text is too long to synthesize at once.");
        return pcm16_wav(samples, rate_);
    }

private:
    // The caller holds mutex_. A positive rate_ marks the engine as ready; a failed start leaves
    // it at 0, so the next call comes through here again.
    Result<void> init() {
        if (rate_ > 0) return ok();
        if (!espeak().error.empty())
            return AppError::coded(failed, "System speech synthesis is unavailable: " + espeak().error);
        int rate = espeak().espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (rate <= 0)
            return AppError::coded(failed, "System speech synthesis failed: espeak-ng could not find its voice data.");
        espeak().espeak_SetSynthCallback(collect);
        rate_ = static_cast<std::uint32_t>(rate);
        return ok();
    }

    std::mutex mutex_;
    std::uint32_t rate_ = 0;
};

}  // namespace

std::shared_ptr<SpeechSynth> make_espeak_synth() {
    // One per process: the library's state is global.
    static auto shared = std::make_shared<EspeakSynth>();
    return shared;
}

}  // namespace orvo::platform
