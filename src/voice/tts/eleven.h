// ElevenLabs voices and speech: the voices the owner's account can use, and one text spoken as MP3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::voice::tts {

// All pages of the account's voices (at most ten), each voice once, others before the premade ones, by name.
boost::asio::awaitable<Result<nlohmann::ordered_json>> list_eleven_voices(App& app);

// The MP3 bytes of `text` in the chosen voice and model.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> speak_eleven(App& app, std::string text,
                                                                       std::optional<std::string> voice_id,
                                                                       std::optional<std::string> model);

// The speech request's body: `text` and `model_id`, with `language_code` for the v2.5 models when one applies.
nlohmann::json speech_body(std::string const& text, std::string const& model, std::string_view language_setting);

}  // namespace orvo::voice::tts
