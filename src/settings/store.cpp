/*
 * Keeps the settings record in memory and in a JSON file, and passes accepted changes on to the
 * rest of the app. At start, init reads the file, falls back to defaults if it is absent or
 * damaged, normalises the record and registers a SettingsStore in the app state, where get,
 * current and update look it up. An update edits a copy, writes the file, swaps the shared record
 * and emits the change event under one mutex, then runs the registered hooks. The LoadedFile
 * beside the record holds the last file tree and the flags that hold back saves.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/log.h"
#include "common/time_text.h"
#include "core/runtime.h"
#include "core/startup_hooks.h"
#include "platform/folders.h"
#include "settings/codes.h"
#include "settings/detail/file_ops.h"
#include "common/unicode.h"
#include "settings/normalize.h"
#include "storage/bounded_read.h"
#include "storage/paths.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"

namespace orvo::settings {

namespace detail {
namespace {
// Guards rename_override and stays held while the override runs, so an override must not call
// set_rename_for_tests.
std::mutex rename_mutex;
RenameNoReplace rename_override;
}  // namespace

// Returns 0 or an errno value, which quarantine_file compares with EEXIST to tell a taken name
// from a real failure.
int rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) {
    {
        std::lock_guard lock(rename_mutex);
        if (rename_override) return rename_override(from, to);
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    // Only these two codes mean the flag or the call is not supported; any other, such as EEXIST,
    // is the final answer.
    if (error != EINVAL && error != ENOSYS) return error;
    // A file system without the flag: a hard link fails on a taken name the same way.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        // Kept before the second unlink, which may overwrite errno. That unlink takes the new name
        // back, so a failed move leaves the file under its old name.
        int unlink_error = errno;
        ::unlink(to.c_str());
        return unlink_error;
    }
    return 0;
}

// An empty value brings back the real rename.
void set_rename_for_tests(RenameNoReplace rename) {
    std::lock_guard lock(rename_mutex);
    rename_override = std::move(rename);
}
}  // namespace detail

namespace {

namespace fs = std::filesystem;

std::string errno_text(int value) { return std::error_code(value, std::system_category()).message(); }

bool permissions_differ(Settings const& a, Settings const& b) {
    return PermissionSettings::to_value(a.permissions) != PermissionSettings::to_value(b.permissions);
}

// launchAtLogin is compared here because the GlobalShortcuts step handles it together with the two
// global shortcuts.
bool global_shortcuts_differ(Settings const& a, Settings const& b) {
    return a.summonShortcut != b.summonShortcut || a.controlStopShortcut != b.controlStopShortcut ||
           a.startup.launchAtLogin != b.startup.launchAtLogin;
}

// An empty hook is skipped. Each step gets the record before and after the change.
void run_apply_steps(App& app, SettingsStore const& store, Settings const& old_settings, Settings const& new_settings) {
    auto hook = [&](ApplyStep step) { return store.apply_hook(step); };
    if (auto step = hook(ApplyStep::GlobalShortcuts); step && global_shortcuts_differ(old_settings, new_settings)) {
        // Registering shortcuts talks to the desktop and may block; the save does not wait for it.
        app.runtime().post_blocking([&app, step, old_settings, new_settings] { step(app, old_settings, new_settings); });
    }
    if (auto step = hook(ApplyStep::ShortcutBindings); step && old_settings.shortcuts != new_settings.shortcuts)
        step(app, old_settings, new_settings);
    // Wake, Devices and ChatSessions run on every update, even one that changes nothing, so their
    // hooks must compare the two records themselves.
    if (auto step = hook(ApplyStep::Wake)) step(app, old_settings, new_settings);
    if (auto step = hook(ApplyStep::Devices)) step(app, old_settings, new_settings);
    if (auto step = hook(ApplyStep::ApprovalGrants); step && permissions_differ(old_settings, new_settings))
        step(app, old_settings, new_settings);
    if (auto step = hook(ApplyStep::ChatSessions)) step(app, old_settings, new_settings);
}

}  // namespace

SettingsStore::SettingsStore(Settings current, fs::path file, LoadedFile loaded)
    : current_(std::make_shared<Settings const>(std::move(current))), file_(std::move(file)), loaded_(std::move(loaded)) {}

Settings SettingsStore::snapshot() const { return *shared(); }

// The lock covers only the copying of the pointer. An update puts a new record in place and never
// alters the old one, so a caller can go on reading what it got here.
std::shared_ptr<Settings const> SettingsStore::shared() const {
    std::shared_lock lock(record_mutex_);
    return current_;
}

void SettingsStore::set_apply_hook(ApplyStep step, ApplyHook hook) {
    std::lock_guard lock(hooks_mutex_);
    hooks_[static_cast<std::size_t>(step)] = std::move(hook);
}

// Returns a copy, so the hook runs without hooks_mutex_ held.
ApplyHook SettingsStore::apply_hook(ApplyStep step) const {
    std::lock_guard lock(hooks_mutex_);
    return hooks_[static_cast<std::size_t>(step)];
}

// Works only once init has registered the store; before that the hook is dropped and the result is
// false.
bool set_apply_hook(App& app, ApplyStep step, ApplyHook hook) {
    auto store = app.state().try_get<SettingsStore>();
    if (!store) return false;
    store->set_apply_hook(step, std::move(hook));
    return true;
}

Settings get(App& app) {
    auto store = app.state().try_get<SettingsStore>();
    if (!store) {
        log::warn(log_target, "settings::get called before settings::init; returning defaults");
        return Settings::defaults();
    }
    return store->snapshot();
}

std::shared_ptr<Settings const> current(App& app) {
    auto store = app.state().try_get<SettingsStore>();
    if (!store) {
        log::warn(log_target, "settings::current called before settings::init; returning defaults");
        return std::make_shared<Settings const>(Settings::defaults());
    }
    return store->shared();
}

// Returns the tree that was written, which the caller keeps as `previous` for its next save.
Result<nlohmann::ordered_json> write_file(fs::path const& path, Settings const& settings,
                                          nlohmann::ordered_json const& previous) {
    auto tree = Settings::to_file_tree(settings, previous);
    TRY(storage::write_atomic(path, Settings::render_file_tree(tree)));
    return tree;
}

// An exception becomes an error value here because the save has already taken effect when update
// emits; update then only logs it.
Result<void> emit_changed(App& app, Settings const& settings) {
    try {
        app.events().emit_ordered(changed_event, Settings::to_ordered(settings));
    } catch (std::exception const& e) {
        return AppError::shell(e.what());
    }
    return ok();
}

void ensure_workspace_dir(fs::path const& path) {
    if (path.empty()) return;
    // A folder the owner already has is theirs to share: sessions run in it as it is, and nothing is logged.
    if (std::error_code ec; fs::is_directory(path, ec)) return;
    // Private to the owner like every folder Orvo makes, though it lies in the home folder.
    if (auto created = storage::create_private_folders(path); !created)
        log::warn(log_target, "could not create the workspace folder {}: {}", path.string(), created.error().text());
}

std::optional<fs::path> quarantine_file(fs::path const& path) {
    return quarantine_file(path, std::chrono::system_clock::now());
}

// With stamp S, "settings.json" becomes "settings.corrupt-S.json", and "settings.corrupt-S-2.json"
// if that name is taken.
std::optional<fs::path> quarantine_file(fs::path const& path, std::chrono::system_clock::time_point now,
                                        StampZone zone) {
    std::string stem = "data";
    std::string extension = "json";
    if (auto name = path.filename().string(); !name.empty()) {
        auto dot = name.rfind('.');
        // A name with no dot, or only a leading one, is all stem: ".conf" gives
        // ".conf.corrupt-S.json".
        if (dot == std::string::npos || dot == 0) {
            stem = name;
        } else {
            stem = name.substr(0, dot);
            if (dot + 1 < name.size()) extension = name.substr(dot + 1);
        }
    }
    auto stamp = zone == StampZone::Utc ? time_text::utc_stamp(now) : time_text::local_stamp(now);
    // Two damaged files in the same second must both survive, so a taken name gets a counter.
    for (int attempt = 1;; ++attempt) {
        auto suffix = attempt == 1 ? stamp : fmt::format("{}-{}", stamp, attempt);
        auto target = path.parent_path() / fmt::format("{}.corrupt-{}.{}", stem, suffix, extension);
        int error = detail::rename_no_replace(path, target);
        if (error == 0) {
            log::warn(log_target, "moved unreadable {} to {}", path.string(), target.string());
            return target;
        }
        // Only a taken name is worth another try, and the thousandth one ends the search.
        if (error != EEXIST || attempt >= 1000) {
            log::error(log_target, "could not move unreadable {} aside: {}", path.string(), errno_text(error));
            return std::nullopt;
        }
    }
}

void init(App& app, storage::AppPaths const& paths) {
    auto file = paths.data_dir / file_name;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link with a missing target still counts as an
    // existing file.
    bool existed = fs::exists(fs::symlink_status(file, ec)) && !ec;

    Settings record = Settings::defaults();
    bool may_write = true;
    LoadedFile loaded;
    auto bytes = storage::read_bounded(file, storage::bounds::settings);
    // A file past its bound is taken for a damaged one, unread.
    auto damage = [&]() -> std::optional<std::string> {
        // A text means damage. No text means either a usable or empty file, or, when `bytes` holds
        // an error, a failed read that is sorted out below.
        if (!bytes) {
            if (storage::over_bound(bytes.error())) return bytes.error().text();
            return std::nullopt;
        }
        // An empty file counts as undamaged: the defaults stand and nothing is moved aside.
        if (bytes->empty()) return std::nullopt;
        if (auto parsed = Settings::deserialize(*bytes); parsed) {
            record = std::move(parsed).release_value();
            // Already read strictly (and its depth bounded) above; this keeps the members in their order.
            loaded.tree = nlohmann::ordered_json::parse(*bytes, nullptr, false);
            // With a null tree, to_file_tree has nothing to carry over and writes the record
            // alone.
            if (loaded.tree.is_discarded()) loaded.tree = nullptr;
            return std::nullopt;
        } else {
            return fmt::format("settings.json is not valid JSON ({})", parsed.error().text());
        }
    }();
    if (!bytes && !damage) {
        // ENOENT is the ordinary first start, where defaults may be written. After any other error
        // the file may still hold good settings, so nothing is written for the whole session.
        if (bytes.error().os_error() != ENOENT) {
            log::error(log_target, "could not read settings.json ({}); using defaults for this session",
                       bytes.error().text());
            may_write = false;
            loaded.unreadable = true;
        }
    } else if (damage) {
        log::error(log_target, "{}; starting from defaults", *damage);
        if (!quarantine_file(file)) {
            // The owner's only copy stays untouched; saves are refused until it can be set aside.
            may_write = false;
            loaded.damaged_in_place = file;
        }
    }

    // Taken before the name is filled in and the record normalised, so that the comparison below
    // sees both changes and a file already in normal form is not rewritten.
    auto before = Settings::to_value(record);
    // Done only when there was no file, so a name the owner has cleared stays empty.
    if (!existed && unicode::trim(record.profile.name).empty()) {
        if (auto folders = app.state().try_get<platform::KnownFolders>())
            if (auto name = derive_owner_name(*folders)) record.profile.name = *name;
    }
    // Must come before the folder is made, since it may change workspaceDir.
    normalize(record, paths.workspace_dir);
    ensure_workspace_dir(record.claude.workspaceDir);
    auto after = Settings::to_value(record);

    if (may_write && (!existed || after != before)) {
        if (auto written = write_file(file, record, loaded.tree); written)
            loaded.tree = std::move(written).release_value();
        else
            log::error(log_target, "could not write {}: {}", file.string(), written.error().text());
    }

    app.state().manage(std::make_shared<SettingsStore>(std::move(record), file, std::move(loaded)));

    if (auto sources = app.state().try_get<core::AppInfoSources>()) {
        // Both callbacks ask get on every call, so they follow later updates.
        sources->start_minimized = [](App& a) { return get(a).startup.startMinimized; };
        sources->close_to_tray = [](App& a) { return get(a).startup.closeToTray; };
    }
}

Result<Settings> update(App& app, Edit const& edit) {
    auto store = app.state().try_get<SettingsStore>();
    if (!store) return AppError::coded(orvo::codes::not_ready, codes::not_ready_message);
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);

    Settings old_settings;
    Settings new_settings;
    {
        // Held from the snapshot to the event, so two updates run one after the other and neither
        // loses the other's edit. A failed save returns before the shared record is replaced.
        std::lock_guard save(store->save_mutex_);
        old_settings = store->snapshot();
        new_settings = old_settings;
        edit(new_settings);
        normalize(new_settings, paths->workspace_dir);
        if (new_settings.claude.workspaceDir != old_settings.claude.workspaceDir)
            ensure_workspace_dir(new_settings.claude.workspaceDir);

        auto& loaded = store->loaded_;
        // Nothing here clears this flag, so it lasts until the next start.
        if (loaded.unreadable)
            return AppError::coded(codes::save_failed,
                                   "Couldn't save settings: settings.json could not be read when Orvo started, so it "
                                   "is left as it is. Make it readable (or move it away) and restart Orvo.");
        if (loaded.damaged_in_place) {
            if (!quarantine_file(*loaded.damaged_in_place))
                return AppError::coded(codes::save_failed,
                                       "Couldn't save settings: settings.json is damaged and could not be moved aside");
            // Cleared once the move succeeds; otherwise the next save would move aside the good
            // file written just below.
            loaded.damaged_in_place.reset();
        }
        auto written = write_file(store->file(), new_settings, loaded.tree);
        if (!written)
            return AppError::coded(codes::save_failed, "Couldn't save settings: " + written.error().text());
        loaded.tree = std::move(written).release_value();

        {
            // Readers are shut out only for the pointer swap, not for the disk write.
            std::unique_lock write(store->record_mutex_);
            store->current_ = std::make_shared<Settings const>(new_settings);
        }
        // Emitted under the save mutex, so events go out in the order of the saves.
        if (auto emitted = emit_changed(app, new_settings); !emitted)
            log::warn(log_target, "failed to emit {}: {}", changed_event, emitted.error().text());
    }
    // The save mutex is free by now, so a slow step does not hold up other saves.
    run_apply_steps(app, *store, old_settings, new_settings);
    return new_settings;
}

}  // namespace orvo::settings
