// TestApp: the core with an isolated data folder, recording doubles and the full dispatcher, so a test
// can call any command by name with JSON arguments and read its answer or error record. It starts every
// subsystem unless the suite names the ones it needs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/client.h"
#include "updates/updater.h"
#include "fakes/memory_key_store.h"
#include "fakes/recording.h"
#include "fakes/scripted_verifier.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "lib/setup.h"
#include "support/temp_dir.h"

namespace orvo::test {

struct Answer {
    enum class Kind { Resolved, Rejected, NotFound, TimedOut } kind;
    nlohmann::json value;  // the result, the rejection record, or the rejection text
    std::string bytes;     // a raw byte answer (then `value` is null)
    bool is_bytes = false;
    std::string text;      // the JSON text of a JSON answer, as the page receives it

    bool ok() const { return kind == Kind::Resolved; }
    // The rejection's code: the record's `code`, or "error" for a bare-text rejection.
    std::string code() const;
    std::string message() const;
};

// The cloud service of a test that names none: a closed loopback port, so nothing leaves the machine.
inline cloud::CloudOptions closed_cloud() {
    cloud::CloudOptions options;
    options.base_url = "http://127.0.0.1:9";
    return options;
}

inline updates::UpdateOptions closed_updates() {
    updates::UpdateOptions options;
    options.manifest_url = "http://127.0.0.1:9/latest.json";
    return options;
}

class TestApp {
public:
    struct Options {
        std::vector<std::string> argv = {"orvo"};
        bool run_setup = true;  // run the start-up routine (the folders and `subsystems`)
        bool fake_keyring = true;  // register an in-memory key store and a scripted verifier
        // What the start-up routine starts beyond the program folders: a suite names the few it needs.
        lib::Subsystems subsystems = lib::Subsystems::all();
        // The cloud service and its limits.
        cloud::CloudOptions cloud = closed_cloud();
        // The updater; by default its manifest is on a closed loopback port.
        updates::UpdateOptions updates = closed_updates();
    };

    TestApp();
    explicit TestApp(Options options);
    ~TestApp();

    // Calls a command as the `main` window does and waits for its one answer.
    Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object(),
                std::string_view window = "main", std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The same with a record the test keeps, to see what the command left in it.
    Answer call_with(std::string_view name, std::shared_ptr<nlohmann::json> record, std::string_view window = "main",
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Whether every task posted to the blocking pool before this call has ended, within `limit`: one task per
    // thread of the pool, each held until all have started, can only all run once the earlier ones are done.
    bool blocking_done(std::chrono::milliseconds limit = std::chrono::seconds(15));

    App& app() { return *app_; }
    core::Dispatcher& dispatcher() { return *dispatcher_; }
    RecordingEmitter& events() { return emitter_; }
    RecordingShell& shell() { return shell_; }
    FakeFolders& folders() { return *folders_; }
    RecordingOpener& opener() { return *opener_; }
    MemoryKeyStore& key_store() { return *key_store_; }
    ScriptedVerifier& verifier() { return *verifier_; }
    std::filesystem::path const& root() const { return dir_.path(); }
    // The data folder the start-up routine uses.
    std::filesystem::path data_dir() const;

private:
    TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<App> app_;
    std::unique_ptr<core::Dispatcher> dispatcher_;
    RecordingEmitter emitter_;
    RecordingShell shell_;
    std::shared_ptr<FakeFolders> folders_;
    std::shared_ptr<RecordingOpener> opener_;
    std::shared_ptr<MemoryKeyStore> key_store_;
    std::shared_ptr<ScriptedVerifier> verifier_;
};

}  // namespace orvo::test
