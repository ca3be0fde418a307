// What every ElevenLabs request shares: the owner's API key from the vault (kept for ten minutes), the key's
// header, and one coded error for an answer outside 200..299.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::voice {
class VoiceState;
}

namespace orvo::voice::eleven {

// The trimmed key; `reason` goes into the vault's access log. An unchanged entry is read at most once in
// ten minutes.
Result<std::string> load_api_key(VoiceState& state, App& app, std::string_view reason);

// The `xi-api-key` header; a key holding a control character is refused before anything is sent, as the
// route's network error.
Result<std::string> key_header(std::string const& key);

// The coded error of a refused request; `context` names the operation in the message ("text to speech").
AppError classify_api_error(VoiceState& state, App& app, std::uint16_t status, std::string_view body,
                            std::string_view context);

}  // namespace orvo::voice::eleven
