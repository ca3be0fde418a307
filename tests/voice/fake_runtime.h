// The fake speech engine installed as the local runtime, with one model file and the script it plays.
#pragma once

#include <filesystem>
#include <string>

#include "settings/types.h"
#include "storage/paths.h"
#include "support/loopback_server.h"
#include "voice/runtime/catalogue.h"

namespace orvo::test {

// Answers the model file's path; its "<model>.log" tells what the engine was given.
inline std::filesystem::path install_fake_runtime(storage::AppPaths const& paths, std::string const& script,
                                                  SttModel model = SttModel::Base) {
    namespace fs = std::filesystem;
    auto folder = voice::runtime::runtime_dir(paths.bin_dir);
    fs::create_directories(folder);
    for (auto name : voice::runtime::runtime_files()) write_text(folder / std::string(name), "stand-in");
    fs::remove(folder / "whisper-cli");
    fs::remove(folder / "libwhisper.so");
    fs::copy_file(fs::path(ORVO_FAKE_SPEECH_DIR) / "whisper-cli", folder / "whisper-cli");
    fs::copy_file(fs::path(ORVO_FAKE_SPEECH_DIR) / "libwhisper.so", folder / "libwhisper.so");
    write_text(folder / "mivor-runtime.json",
               R"({"tag": "test", "asset": "whisper-bin-x64.zip", "version": "1.0", "installedAt": "x"})");
    auto file = voice::runtime::model_path(paths.models_dir, model);
    write_text(file, "model");
    write_text(file.string() + ".script", script);
    return file;
}

}  // namespace orvo::test
