// The settings store: loads `settings.json` at start-up, hands out copies of the current record, and saves
// edits through one locked operation that writes the file, announces the change and applies it.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "settings/types.h"

namespace orvo {
class App;
namespace storage {
struct AppPaths;
}
}  // namespace orvo

namespace orvo::settings {

inline constexpr std::string_view file_name = "settings.json";
inline constexpr std::string_view changed_event = "settings://changed";
inline constexpr std::string_view log_target = "mivor_lib::settings";

// What a saved change reaches in the running program, in the order the steps run after a save.
enum class ApplyStep : std::size_t {
    GlobalShortcuts,   // summon and control-stop shortcuts, launch at login; run on the blocking pool
    ShortcutBindings,  // the keyboard hook's table; run only when the list changed
    Wake,              // the wake listener, which compares with its own running configuration
    Devices,           // the remote-control agent
    ApprovalGrants,    // forgetting "allow for this session" answers; run only when the permissions changed
    ChatSessions,      // marking chat sessions outdated when their fingerprint changed
};
inline constexpr std::size_t apply_step_count = 6;

// Registered by the subsystem that owns the step; receives the trees before and after the save.
using ApplyHook = std::function<void(App&, Settings const& old_settings, Settings const& new_settings)>;

// An edit of a copy of the current record, made under the save lock.
using Edit = std::function<void(Settings&)>;

// What start-up found in the file, beyond the record.
struct LoadedFile {
    // A damaged file that could not be set aside: saves are refused until it is, so it is never overwritten.
    std::optional<std::filesystem::path> damaged_in_place;
    // The file could not be read (permissions, a folder or a FIFO in its place): it is never written over
    // in this run, as what it holds is unknown.
    bool unreadable = false;
    // The file's tree as read, whose members this version does not know are written back by every save.
    nlohmann::ordered_json tree;
};

// The managed state: the current record behind a read-write lock and the save lock beside it.
class SettingsStore {
public:
    SettingsStore(Settings current, std::filesystem::path file, LoadedFile loaded = {});
    SettingsStore(SettingsStore const&) = delete;
    SettingsStore& operator=(SettingsStore const&) = delete;

    Settings snapshot() const;
    // The current record itself, shared: a save installs a new one and leaves this one as it was.
    std::shared_ptr<Settings const> shared() const;
    std::filesystem::path const& file() const { return file_; }

    void set_apply_hook(ApplyStep step, ApplyHook hook);
    ApplyHook apply_hook(ApplyStep step) const;

private:
    friend Result<Settings> update(App& app, Edit const& edit);

    mutable std::shared_mutex record_mutex_;
    std::shared_ptr<Settings const> current_;
    std::filesystem::path file_;
    std::mutex save_mutex_;
    LoadedFile loaded_;  // under the save lock; `tree` follows every write
    mutable std::mutex hooks_mutex_;
    std::array<ApplyHook, apply_step_count> hooks_;
};
using SettingsState = SettingsStore;

// Start-up: loads, repairs and if needed rewrites `settings.json`, then registers the store. Never fails.
void init(App& app, storage::AppPaths const& paths);

// A copy of the current record; the defaults (with a warning) before `init`.
Settings get(App& app);
// The current record without a copy, for readers that only look; the defaults (with a warning) before `init`.
std::shared_ptr<Settings const> current(App& app);

// The one save operation: under the save lock, applies `edit` to a copy of the current record, normalises
// it, writes the file, installs and announces it; then runs the apply steps. Answers the saved record, or
// `not_ready` / `settings_save_failed`.
Result<Settings> update(App& app, Edit const& edit);
inline Result<Settings> save_and_apply(App& app, Edit const& edit) { return update(app, edit); }

// Registers the owner's hook for one apply step; false before the store exists.
bool set_apply_hook(App& app, ApplyStep step, ApplyHook hook);

// Writes the file form through the atomic writer (mode 0600), keeping the members of `previous` (the
// file's earlier tree) this version does not read; answers the tree written.
Result<nlohmann::ordered_json> write_file(std::filesystem::path const& path, Settings const& settings,
                                          nlohmann::ordered_json const& previous = {});
// Sends `settings://changed` with the whole record to every window.
Result<void> emit_changed(App& app, Settings const& settings);
// Creates the folder and its parents; an empty path does nothing; a failure is only logged.
void ensure_workspace_dir(std::filesystem::path const& path);

// Moves a damaged JSON file aside in its folder as "{stem}.corrupt-{local %Y%m%d-%H%M%S}.{ext}"; a name
// already taken gets a counter after the stamp rather than being replaced. Logs the outcome; answers the new
// path, or none when the file stays where it was.
std::optional<std::filesystem::path> quarantine_file(std::filesystem::path const& path);
// `Utc` stamps the name with the UTC time instead.
enum class StampZone { Local, Utc };
std::optional<std::filesystem::path> quarantine_file(std::filesystem::path const& path,
                                                     std::chrono::system_clock::time_point now,
                                                     StampZone zone = StampZone::Local);

}  // namespace orvo::settings
