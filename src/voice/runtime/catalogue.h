// The five downloadable speech models, where a model's file lives, and the installed speech runtime: its
// files, its manifest and whether it is ready.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/types.h"
#include "voice/stt/engine.h"

namespace orvo::voice::runtime {

struct ModelSpec {
    std::string_view file;
    std::string_view url;
    std::string_view title;
    std::string_view sha256;
    std::uint64_t size;
    SttModel model;
    stt::SpeechEngine engine;
};

// In the order of the status list.
std::span<ModelSpec const> catalogue();
ModelSpec const& model_spec(SttModel model);

// The models folder, "whisper", the model's file name.
std::filesystem::path model_path(std::filesystem::path const& models_dir, SttModel model);
// A regular file (not a link) longer than 0 bytes.
bool model_installed(std::filesystem::path const& models_dir, SttModel model);

// The engine programs and the libraries they load, all in the runtime folder.
inline constexpr std::string_view whisper_program = "whisper-cli";
inline constexpr std::string_view parakeet_program = "parakeet-cli";
std::span<std::string_view const> runtime_files();

// The bin folder, then "whisper".
std::filesystem::path runtime_dir(std::filesystem::path const& bin_dir);
// The engine program for a model's engine.
std::filesystem::path engine_program(std::filesystem::path const& bin_dir, stt::SpeechEngine engine);

struct Manifest {
    std::string tag;
    std::string asset;
    std::optional<std::string> version;
    std::string installed_at;
};

// Every runtime file exists as a regular file (not a folder or a link).
bool runtime_files_present(std::filesystem::path const& folder);
// The manifest "mivor-runtime.json" of a runtime folder; none when missing, unreadable or invalid.
std::optional<Manifest> read_manifest(std::filesystem::path const& folder);
// The files are present below the bin folder and the manifest reads.
bool runtime_ready(std::filesystem::path const& bin_dir);

}  // namespace orvo::voice::runtime
