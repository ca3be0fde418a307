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
struct Espeak {
    decltype(&espeak_Initialize) initialize = nullptr;
    decltype(&espeak_SetSynthCallback) set_synth_callback = nullptr;
    decltype(&espeak_ListVoices) list_voices = nullptr;
    decltype(&espeak_SetVoiceByName) set_voice_by_name = nullptr;
    decltype(&espeak_SetVoiceByProperties) set_voice_by_properties = nullptr;
    decltype(&espeak_SetParameter) set_parameter = nullptr;
    decltype(&espeak_Synth) synth = nullptr;
    decltype(&espeak_Synchronize) synchronize = nullptr;
    std::string error;  // why the library is unavailable; empty once every function is found
};

Espeak const& espeak() {
    static Espeak const loaded = [] {
        static SharedLibrary library("libespeak-ng.so.1");
        Espeak e;
        (void)(library.bind(e.initialize, "espeak_Initialize", e.error) &&
               library.bind(e.set_synth_callback, "espeak_SetSynthCallback", e.error) &&
               library.bind(e.list_voices, "espeak_ListVoices", e.error) &&
               library.bind(e.set_voice_by_name, "espeak_SetVoiceByName", e.error) &&
               library.bind(e.set_voice_by_properties, "espeak_SetVoiceByProperties", e.error) &&
               library.bind(e.set_parameter, "espeak_SetParameter", e.error) &&
               library.bind(e.synth, "espeak_Synth", e.error) &&
               library.bind(e.synchronize, "espeak_Synchronize", e.error));
        return e;
    }();
    return loaded;
}

std::string first_language(char const* languages) {
    // A list of (priority byte, zero-terminated name), ended by an empty name.
    if (!languages || !languages[0]) return {};
    return std::string(languages + 1);
}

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
        auto const** list = espeak().list_voices(nullptr);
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
            auto const** list = espeak().list_voices(nullptr);
            for (; list && *list; ++list) {
                if ((*list)->identifier && *request.voice_id == (*list)->identifier) {
                    chosen = espeak().set_voice_by_name((*list)->identifier) == EE_OK;
                    break;
                }
            }
            voice_missing = !chosen;
        }
        if (!chosen && request.language) {
            espeak_VOICE spec{};
            spec.languages = request.language->c_str();
            chosen = espeak().set_voice_by_properties(&spec) == EE_OK;
        }
        if (!chosen) espeak().set_voice_by_name("en");
        auto wpm = static_cast<int>(std::lround(espeakRATE_NORMAL * double(request.rate)));
        espeak().set_parameter(espeakRATE, std::clamp(wpm, int(espeakRATE_MINIMUM), int(espeakRATE_MAXIMUM)), 0);
        std::vector<std::int16_t> samples;
        auto said = espeak().synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, &samples);
        if (said != EE_OK || espeak().synchronize() != EE_OK)
            return AppError::coded(failed, "System speech synthesis failed: espeak-ng refused the text.");
        if (samples.empty()) return AppError::coded(failed, "The system voice produced no audio.");
        if (samples.size() * 2 >= (std::size_t{1} << 32) - 44)
            return AppError::coded(failed, "The text is too long to synthesize at once.");
        return pcm16_wav(samples, rate_);
    }

private:
    Result<void> init() {
        if (rate_ > 0) return ok();
        if (!espeak().error.empty())
            return AppError::coded(failed, "System speech synthesis is unavailable: " + espeak().error);
        int rate = espeak().initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (rate <= 0)
            return AppError::coded(failed, "System speech synthesis failed: espeak-ng could not find its voice data.");
        espeak().set_synth_callback(collect);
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
