/*
 * Holds the fixed table of speech models and answers where models and the speech runtime belong on
 * disk and whether they are there. The paths are derived from the folders passed in, and each
 * check looks at the disk anew, with nothing cached. The runtime counts as ready when its program
 * files and a readable manifest are both present.
 */
#include "voice/runtime/catalogue.h"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "storage/write_atomic.h"

namespace orvo::voice::runtime {
namespace fs = std::filesystem;

namespace {

using stt::SpeechEngine;

constexpr std::array<ModelSpec, 5> models{{
    {"ggml-parakeet-tdt-0.6b-v3-q8_0.bin",
     "https://huggingface.co/ggml-org/parakeet-GGUF/resolve/main/ggml-parakeet-tdt-0.6b-v3-q8_0.bin",
     "Parakeet TDT 0.6B v3", "4d64e9e96c2792186d072fde0034df0ad670cf680a2f53069052ead827fd600e", 668'757'119,
     SttModel::ParakeetV3, SpeechEngine::Parakeet},
    {"ggml-large-v3-turbo-q8_0.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q8_0.bin",
     "Whisper large-v3-turbo", "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1", 874'188'075,
     SttModel::LargeV3Turbo, SpeechEngine::Whisper},
    {"ggml-medium-q5_0.bin", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium-q5_0.bin",
     "Whisper medium", "19fea4b380c3a618ec4723c3eef2eb785ffba0d0538cf43f8f235e7b3b34220f", 539'212'467,
     SttModel::Medium, SpeechEngine::Whisper},
    {"ggml-small-q5_1.bin", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin",
     "Whisper small", "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", 190'085'487,
     SttModel::Small, SpeechEngine::Whisper},
    {"ggml-base-q5_1.bin", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base-q5_1.bin",
     "Whisper base", "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898", 59'707'625, SttModel::Base,
     SpeechEngine::Whisper},
}};

constexpr std::array<std::string_view, 6> files{
    whisper_program, parakeet_program, "libwhisper.so", "libparakeet.so", "libggml.so", "libggml-base.so"};

// The status is that of the name itself, so a symbolic link to a regular file is refused, as are a
// folder and a missing file.
bool regular_file(fs::path const& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}

}  // namespace

std::span<ModelSpec const> catalogue() { return models; }

ModelSpec const& model_spec(SttModel model) {
    for (auto const& spec : models)
        if (spec.model == model) return spec;
    // A model value that isn't in the table gets the first entry, so the order of the table
    // matters. The reference points into static data and stays valid for the whole run.
    return models[0];
}

fs::path model_path(fs::path const& models_dir, SttModel model) {
    return models_dir / "whisper" / std::string(model_spec(model).file);
}

bool model_installed(fs::path const& models_dir, SttModel model) {
    auto path = model_path(models_dir, model);
    std::error_code ec;
    // On failure file_size answers the largest possible number, which would pass the test for more
    // than zero, so the error code has to be asked as well. The length and digest from the table
    // aren't compared here.
    return regular_file(path) && fs::file_size(path, ec) > 0 && !ec;
}

std::span<std::string_view const> runtime_files() { return files; }

fs::path runtime_dir(fs::path const& bin_dir) { return bin_dir / "whisper"; }

fs::path engine_program(fs::path const& bin_dir, stt::SpeechEngine engine) {
    // Any engine but Parakeet gets the Whisper program.
    return runtime_dir(bin_dir) /
           std::string(engine == stt::SpeechEngine::Parakeet ? parakeet_program : whisper_program);
}

bool runtime_files_present(fs::path const& folder) {
    for (auto name : files)
        if (!regular_file(folder / std::string(name))) return false;
    return true;
}

std::optional<Manifest> read_manifest(fs::path const& folder) {
    auto text = storage::read_all(folder / "mivor-runtime.json");
    if (!text) return std::nullopt;
    auto doc = json_parse::parse_or_discard(*text);
    if (!doc.is_object()) return std::nullopt;
    auto text_of = [&doc](char const* key) -> std::optional<std::string> {
        if (!doc.contains(key) || !doc[key].is_string()) return std::nullopt;
        return doc[key].get<std::string>();
    };
    auto tag = text_of("tag"), asset = text_of("asset"), installed = text_of("installedAt");
    // These three are required: if one is missing or isn't a string, there is no manifest at all.
    if (!tag || !asset || !installed) return std::nullopt;
    Manifest manifest{*tag, *asset, std::nullopt, *installed};
    // The version may be absent or null, and is then left empty. One of another type, such as
    // "version": 3, rejects the whole manifest.
    if (doc.contains("version") && !doc["version"].is_null()) {
        if (!doc["version"].is_string()) return std::nullopt;
        manifest.version = doc["version"].get<std::string>();
    }
    return manifest;
}

bool runtime_ready(fs::path const& bin_dir) {
    auto folder = runtime_dir(bin_dir);
    // The files are checked first, so the manifest isn't read when one of them is missing.
    return runtime_files_present(folder) && read_manifest(folder).has_value();
}

}  // namespace orvo::voice::runtime
