// Installing the speech runtime (download, unpacking through a staging folder, a self-test and the
// manifest), the status the settings show, and the engine the wake listener transcribes with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "settings/types.h"
#include "storage/paths.h"
#include "voice/stt/engine.h"

namespace orvo {
class App;
}

namespace orvo::voice {
struct VoiceHttp;
}

namespace orvo::voice::runtime {

// Blocking. Leaves a ready runtime alone, verifies one without a manifest, else downloads and installs the
// pinned archive (or, when it is gone, a listed release whose digest is trusted).
Result<void> ensure_runtime(App& app, VoiceHttp const& http, storage::AppPaths const& paths);

// Unpacks the archive into `staging` (entries under a top folder "Release" land at its top; entries that
// would leave it are skipped) and puts it in place of `runtime`. The old runtime is moved aside and comes
// back when the new one cannot take its place.
Result<void> extract_runtime(std::filesystem::path const& archive, std::filesystem::path const& staging,
                             std::filesystem::path const& runtime);

// The text after "version:" on the first line that holds it.
std::optional<std::string> parse_version(std::string_view text);

// Why offline recognition cannot be set up here, for the owner.
inline constexpr std::string_view runtime_unavailable_text =
    "Offline speech recognition isn't available on Linux yet: no speech runtime is published for it. Orvo "
    "cloud or ElevenLabs recognize your speech instead.";

// Whether the offline engine can run here: its runtime is in place, or there is one to download.
bool runtime_available(App& app, storage::AppPaths const& paths);

// {binaryInstalled, runtimeAvailable, binaryVersion, models: [{id, installed, sizeMb, recommended}]}, from
// the file system; no model is recommended while the runtime is unavailable.
nlohmann::ordered_json status(storage::AppPaths const& paths, bool available);

struct LocalEngine {
    std::filesystem::path program;
    std::filesystem::path model;
    std::string title;
    stt::SpeechEngine engine;
};
// The engine the wake listener uses: Parakeet whenever its model is installed, else the asked model.
std::optional<LocalEngine> resolve_local_engine(storage::AppPaths const& paths, SttModel model);

}  // namespace orvo::voice::runtime
