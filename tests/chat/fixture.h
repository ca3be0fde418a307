// A core over a data folder that outlives it, so that a test can stop and start the stores again;
// and a log capture.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/recording.h"
#include "core/app.h"
#include "common/log.h"
#include "core/runtime.h"
#include "lib/setup.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::test {

class Core {
public:
    explicit Core(std::filesystem::path const& root)
        : runtime_(Runtime::Options{.async_threads = 1, .blocking_threads = 1}), app_(runtime_, {"orvo"}) {
        app_.set_emitter(events_);
        app_.state().manage<platform::KnownFolders>(std::make_shared<FakeFolders>(root));
        auto done = lib::setup_paths(app_);
        if (!done) ADD_FAILURE() << done.error().text();
    }
    ~Core() { runtime_.stop(); }

    App& app() { return app_; }
    RecordingEmitter& events() { return events_; }
    storage::AppPaths const& paths() { return *app_.state().try_get<storage::AppPaths>(); }

private:
    Runtime runtime_;
    App app_;
    RecordingEmitter events_;
};


inline std::string read_file(std::filesystem::path const& path) {
    auto bytes = storage::read_all(path);
    return bytes ? *bytes : std::string("<unreadable: ") + bytes.error().text() + ">";
}

inline void write_file(std::filesystem::path const& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    auto done = storage::write_atomic(path, bytes);
    if (!done) ADD_FAILURE() << done.error().text();
}

// Makes a file or folder immutable for as long as the object lives: even root cannot rename over it.
// Not every file system supports it; `ok()` tells.
class Immutable {
public:
    explicit Immutable(std::filesystem::path path) : path_(std::move(path)) {
        ok_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        if (ok_) std::system(("chattr -i '" + path_.string() + "' 2>/dev/null").c_str());
    }
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

}  // namespace orvo::test
