// The system's own text-to-speech voices: the installed voices and the synthesis of one text into a WAV
// file. libespeak-ng on Linux; tests may register a stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace orvo::platform {

struct SystemVoiceInfo {
    std::string id;        // the voice's file identifier, e.g. "zlw/cs"
    std::string name;      // its display name
    std::string language;  // its first language tag, e.g. "cs"
    std::optional<std::string> gender;  // "male", "female" or none
};

struct SpeechRequest {
    std::string text;                     // trimmed, never empty
    std::optional<std::string> voice_id;  // an installed voice's id, or none
    std::optional<std::string> language;  // a two-letter hint for choosing a voice when none is named
    float rate = 1.0f;                    // 0.5 to 3.0, 1 the voice's normal pace
};

class SpeechSynth {
public:
    virtual ~SpeechSynth() = default;
    // The installed voices in the system's order.
    virtual Result<std::vector<SystemVoiceInfo>> voices() = 0;
    // A RIFF/WAVE file of the spoken text. A named voice that is not installed is no failure: the language
    // hint, or the default voice, speaks instead (`voice_missing` is then set).
    virtual Result<std::vector<std::uint8_t>> synthesize(SpeechRequest const& request, bool& voice_missing) = 0;
};

}  // namespace orvo::platform
