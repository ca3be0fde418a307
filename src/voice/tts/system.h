// The system voices: one text spoken into a WAV file for the page to play, and the list of installed voices
// for the voice settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/speech_synth.h"

namespace orvo {
class App;
}

namespace orvo::voice::tts {

// The speaking rate a page asked for: a positive finite value, else 1, then clamped to 0.5..3.
float speaking_rate(std::optional<double> asked);

// Czech voices first, then English, then the rest; within a rank by language tag, then lower-cased name.
void sort_voices(std::vector<platform::SystemVoiceInfo>& voices);

// The synthesiser registered in the managed state, else the system's own.
std::shared_ptr<platform::SpeechSynth> system_synth(App& app);

// The WAV bytes of `text` spoken by the system voice.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> speak_system(App& app, std::string text,
                                                                       std::optional<std::string> voice_id,
                                                                       std::optional<double> rate);

// The sorted voices as the page's records: `id`, `name`, `language`, `gender`.
boost::asio::awaitable<Result<nlohmann::ordered_json>> system_voices(App& app);

}  // namespace orvo::voice::tts
