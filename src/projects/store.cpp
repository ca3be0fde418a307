/*
 * Loads projects.json into a managed ProjectStore at start-up, and later writes and announces the
 * list. init needs AppPaths to be registered and has to succeed before store can answer anything
 * but not_ready. A damaged or oversized file is moved aside before an empty list takes its place;
 * if it cannot be moved, a flag makes write_file refuse until it can. write_file and emit_changed
 * use the list they are given and do not touch projects_.
 */
#include "projects/store.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "core/app.h"
#include "common/log.h"
#include "settings/settings.h"
#include "storage/bounded_read.h"
#include "storage/paths.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"

namespace orvo::projects {
namespace {

namespace fs = std::filesystem;

Result<fs::path> file_path(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    if (!paths) return AppError::coded(codes::not_ready, "Projects are still loading. Try again in a moment.");
    return paths->data_dir / "projects.json";
}

bool something_at(fs::path const& path) {
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // something there.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

Result<void> init(App& app) {
    return init(app, [](fs::path const& path) { return settings::quarantine_file(path); });
}

Result<void> init(App& app, SetAside set_aside) {
    auto path = TRY(file_path(app));
    auto state = std::make_shared<ProjectStore>();
    auto bytes = storage::read_bounded(path, storage::bounds::projects);
    // A failed read is carried over into parsed, so the last branch can log parsed's error in both
    // cases.
    auto parsed = bytes ? parse_file(*bytes) : Result<std::vector<Project>>(bytes.error());
    // A file over the size bound is handled as damaged. Of the other read errors, a missing file
    // starts an empty list and the rest end init with no store registered.
    if (!bytes && !storage::over_bound(bytes.error())) {
        if (bytes.error().os_error() != ENOENT)
            return AppError::io_text(fmt::format("could not read {}: {}", path.string(), bytes.error().text()));
        if (auto written = storage::write_atomic(path, "[]"); !written)
            return AppError::io_text(fmt::format("could not write {}: {}", path.string(), written.error().text()));
    } else if (parsed) {
        state->projects_ = std::move(parsed).release_value();
    } else {
        if (bytes)
            log::error(log_target, "projects.json is not valid JSON ({}); it was set aside and an empty list was started",
                       parsed.error().text());
        else
            log::error(log_target, "{}; projects.json was set aside and an empty list was started", parsed.error().text());
        // Both conditions matter: when no new place is reported but nothing is at the path, there
        // is nothing to overwrite and a new file may be written.
        if (!set_aside(path) && something_at(path)) {
            log::error(log_target, "projects.json could not be set aside; project changes will not be saved until it is moved away");
            state->damaged_file_in_place_ = true;
            state->set_aside_ = std::move(set_aside);
        } else {
            TRY(storage::write_atomic(path, "[]"));
        }
    }
    // Registered last, so after an error in an earlier step store() keeps answering not_ready.
    app.state().manage(std::move(state));
    return ok();
}

Result<std::shared_ptr<ProjectStore>> store(App& app) {
    auto state = app.state().try_get<ProjectStore>();
    if (!state) return AppError::coded(codes::not_ready, "Projects are still loading. Try again in a moment.");
    return state;
}

Result<void> write_file(App& app, std::vector<Project> const& projects) {
    auto failed = [](std::string_view cause) {
        return AppError::coded(save_failed, fmt::format("Couldn't save projects: {}", cause));
    };
    auto path = file_path(app);
    if (!path) return failed(path.error().text());
    if (auto state = app.state().try_get<ProjectStore>(); state && state->damaged_file_in_place_) {
        // Try once more to move the damaged file aside; only when it is gone may a new list take its place.
        if (!state->set_aside_(*path) && something_at(*path))
            return failed("projects.json could not be read at start-up and could not be set aside; "
                          "move it out of the data folder first");
        // Cleared before the write: even if that fails, the damaged file is already out of the
        // way.
        state->damaged_file_in_place_ = false;
    }
    auto written = storage::write_atomic(*path, render_file(projects));
    if (!written) return failed(written.error().text());
    return ok();
}

void emit_changed(App& app, std::vector<Project> const& projects) {
    try {
        app.events().emit_ordered(changed_event, to_json(projects));
    } catch (std::exception const& e) {
        log::warn(log_target, "failed to emit {}: {}", changed_event, e.what());
    }
}

}  // namespace orvo::projects
