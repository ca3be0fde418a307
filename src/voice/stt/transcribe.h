// The speech-to-text command: one of Orvo's own recordings to text, by the provider the settings choose;
// the recording is deleted once a provider was asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::voice::stt {

// Whether a failed recognition may succeed when asked again with the same recording: the service could
// not be reached, was busy or took too long.
bool retryable(AppError const& error);

boost::asio::awaitable<Result<std::string>> transcribe(App& app, std::string path);

// A recording prepared for ElevenLabs: 16 kHz mono 16-bit WAV as raw PCM, anything else as it is.
struct SttUpload {
    std::string bytes;
    std::string file_name;
    std::string file_format;  // "pcm_s16le_16" or "other"
    std::string mime;
};
Result<SttUpload> read_upload(std::filesystem::path const& path);

// Misheard forms of the product word, whole words in any case, become "Orvo"; spacing and punctuation stay.
std::string fix_product_word(std::string_view text);

// The multipart body ElevenLabs speech recognition takes, and its boundary.
std::string eleven_form(SttUpload const& upload, std::string_view language, std::string_view boundary);

}  // namespace orvo::voice::stt
