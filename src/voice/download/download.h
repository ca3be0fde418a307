// Downloading one published file (a speech model or the speech runtime's archive): streamed into a ".part"
// file beside the destination with progress events, a stall limit, and the length and digest checked
// before the file takes the destination's place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::voice {
struct VoiceHttp;
}

namespace orvo::voice::download {

struct DownloadRequest {
    std::optional<std::uint64_t> size;  // the progress total when the server announces no length
    std::string id;                     // repeated in every progress event
    std::string label;                  // the file's name in every message
    std::string url;
    std::filesystem::path dest;
    std::optional<std::string> sha256;  // when given the file must match it
    std::chrono::seconds stall_limit{60};
};

// Blocking (a blocking-pool task). Answers the bytes received; on failure no ".part" file remains and the
// destination is as it was. Emits "download://progress": a first event, at most five a second, a last one.
Result<std::uint64_t> download_file(App& app, VoiceHttp const& http, DownloadRequest const& request);

}  // namespace orvo::voice::download
