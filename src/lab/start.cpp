/*
 * Brings the lab up when the app starts and registers what the rest of the app finds through
 * `app.state()`. `start` installs the exit and status hooks, fills in the default tasks, then
 * opens the database; it ends with either a registered `LabState` or a recorded start error.
 * Background work is launched separately by `start_tasks`, which does nothing without a
 * `LabState`, so it has to run after `start` has succeeded. The Trading project is a side step:
 * failing to add it is logged and does not fail the start.
 */
#include "lab/lab.h"
#include "lab/tasks.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <unistd.h>

#include <fmt/core.h>

#include "lab/agents/inbox.h"
#include "lab/data/commands.h"
#include "lab/orchestrator/orchestrator.h"
#include "lab/research/research.h"
#include "lab/home/missions_folder.h"
#include "lab/home/paths.h"
#include "lab/home/settings.h"
#include "lab/home/state.h"
#include "lab/store/error.h"
#include "lab/store/sessions.h"
#include "lab/store/store.h"
#include "core/app.h"
#include "core/clock.h"
#include "common/log.h"
#include "core/runtime.h"
#include "core/startup_hooks.h"
#include "common/uuid.h"
#include "projects/operations.h"
#include "projects/store.h"
#include "settings/settings.h"

namespace orvo::lab {

namespace {

constexpr std::string_view trading_description =
    "Develop, research, backtest and validate a statistically robust, profitable swing trading strategy for US "
    "stocks and ETFs, with Supply & Demand as the primary technical foundation, supported by technical analysis, "
    "fundamentals, institutional positioning and rigorous risk management.";

// Looks at the path itself and does not follow a symbolic link, so a link to a database answers
// false. A missing file or a failed lookup also answers false, without throwing.
bool names_regular_file(std::filesystem::path const& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// Names are compared in normalized form, so a project whose name differs only in ways the
// normalization removes still blocks a candidate. With "Trading" and "Trading Lab" both taken the
// loop starts at 2 and answers "Trading Lab 2"; it ends because the list is finite.
std::string free_name(std::vector<projects::Project> const& list) {
    auto taken = [&](std::string const& name) {
        auto folded = projects::normalize_name(name);
        for (auto const& p : list)
            if (projects::normalize_name(p.name) == folded) return true;
        return false;
    };
    if (!taken("Trading")) return "Trading";
    if (!taken("Trading Lab")) return "Trading Lab";
    for (int n = 2;; ++n)
        if (auto name = fmt::format("Trading Lab {}", n); !taken(name)) return name;
}

// The project is recognized by its kind, not its name, so a second call adds nothing even when the
// user has renamed it.
Result<void> add_trading_project(App& app) {
    auto paths = TRY(paths::current(app));
    auto store = TRY(projects::store(app));
    std::vector<projects::Project> updated;
    projects::Project project;
    {
        // Held from the search for an existing Trading project until the new list is in place;
        // otherwise two callers could both find none and add one each.
        std::lock_guard lock(store->mutex_);
        for (auto const& p : store->projects_)
            if (p.kind && *p.kind == trading_project_kind) return ok();
        auto now = store::time_text(std::chrono::system_clock::now());
        auto home = paths.home.string();
        project.id = uuid_v4();
        project.name = free_name(store->projects_);
        project.glyph = "\U0001F4C8";
        project.color = projects::pick_color(store->projects_);
        project.description = std::string(trading_description);
        project.status = "active";
        project.folder = home;
        project.quick_actions.push_back(projects::QuickAction::create("Open lab folder", "openFolder", home));
        project.created_at = now;
        project.updated_at = now;
        project.kind = trading_project_kind;
        TRY(projects::validate(project, store->projects_, std::nullopt));
        updated = store->projects_;
        updated.push_back(project);
        // The file is written before the list in memory changes. If the write fails, `TRY` returns
        // here and `projects_` still matches what was there before.
        TRY(projects::write_file(app, updated));
        store->projects_ = updated;
    }
    // Runs after the block has released the store's mutex and uses the local copy of the list, so
    // nothing it triggers runs under that lock.
    projects::emit_changed(app, updated);
    log::info(projects::log_target, "added the {} project ({})", project.name, project.id);
    return ok();
}

void start_lab_tasks(App& app) {
    auto tasks = app.state().try_get<LabTasks>();
    if (tasks && tasks->orchestrator_loop) {
        if (app.state().try_get<inbox::OrchestratorHandle>()) {
            log::warn("mivor_lib::lab::orchestrator", "the lab orchestrator is already running");
        } else {
            // The handle and the loop share this one queue: what is pushed through the registered
            // handle is what the loop reads. The handle's presence in the registry is also the
            // mark that the loop was started, which the check above relies on.
            auto channel = std::make_shared<inbox::OrchestratorQueue>();
            app.state().manage(std::make_shared<inbox::OrchestratorHandle>(channel));
            // Queued before the loop can read, so its first cycle is the recovery.
            channel->push(inbox::Recover{});
            tasks->orchestrator_loop(app, channel);
            log::info("mivor_lib::lab::orchestrator", "lab orchestrator started");
        }
    } else {
        log::info("mivor_lib::lab::orchestrator", "the lab orchestrator is not available yet; research sessions will not run");
    }
    // The research runtime's start-up check, once: the orchestrator does not start one of its own.
    if (tasks && tasks->research_runtime) {
        auto runtime_task = tasks->research_runtime;
        // The callable is copied into the posted closure, so it does not depend on the `LabTasks`
        // object staying alive. The app is captured by reference and has to outlive the work
        // posted to its runtime.
        app.runtime().post([&app, runtime_task] { runtime_task(app); });
    } else {
        log::info(lab_log_target, "the research runtime is not available yet; it will not be set up");
    }
}

// What `open_lab` hands over once every step has succeeded; `open_and_register` moves each part
// into the `LabState`.
struct Started {
    LabPaths paths;
    store::LabStore store;
    LabSettings settings;
};

// Moves a damaged lab.db aside with its write-ahead log (which belongs to it), so a new database can start
// in its place; answers the copy's path.
std::optional<std::filesystem::path> set_aside_database(std::filesystem::path const& db) {
    auto copy = orvo::settings::quarantine_file(db);
    if (!copy) return std::nullopt;
    for (auto const* suffix : {"-wal", "-shm"}) {
        auto from = db.string() + suffix;
        // The copy's name gets the same suffix, so log and copy still belong together. A file that
        // does not exist is normal. After any other failure the old file is deleted, because
        // SQLite looks for a log by the database's name and could take a leftover one for the new
        // database's own.
        if (::rename(from.c_str(), (copy->string() + suffix).c_str()) != 0 && errno != ENOENT)
            ::unlink(from.c_str());
    }
    return copy;
}

// Opens the store, repairs what the last run left behind, then loads settings and missions.
// Nothing is registered here, so an early return leaves no half-started lab in the app's state.
Result<Started> open_lab(App& app) {
    auto paths = TRY(paths::resolve(app));
    auto opened = store::open(paths.db, core::clock(app));
    // Only damage leads to a fresh database. For every other open error the file stays where it is
    // and the start fails below.
    if (!opened && store::is_damaged_database(opened.error())) {
        auto reason = opened.error().fmt();
        if (auto copy = set_aside_database(paths.db)) {
            log::error(lab_log_target, "lab.db is damaged ({}); kept a copy as {} and started a new database", reason,
                       copy->string());
            opened = store::open(paths.db, core::clock(app));
        } else {
            log::error(lab_log_target, "lab.db is damaged ({}) and could not be set aside; the lab stays off", reason);
        }
    }
    // Reached with an error in three cases: the first open failed for a reason other than damage,
    // the damaged file could not be moved (the first error is still held), or the second open
    // failed too. There is no third attempt.
    if (!opened)
        return AppError::coded(store::codes::lab_db, fmt::format("Couldn't open the lab database {}: {}",
                                                                 paths.db.string(), opened.error().fmt()));
    auto lab = std::move(opened).release_value();
    // Done before the store is registered, when nothing that reaches it through `LabState` can
    // have begun a sync in this run.
    auto repaired = store::fail_interrupted_syncs(lab);
    if (!repaired) return store::into_app_error(repaired.error());
    if (*repaired >= 1)
        log::warn(lab_log_target, "{} data sync(s) from the previous run were marked as interrupted", *repaired);

    auto settings = settings::load(lab.db());
    std::size_t missions = 0;
    // A missing folder only leaves the count at 0 and the lab still starts, while a folder whose
    // missions cannot be read into the database fails the start.
    if (!paths.missions)
        log::warn(lab_log_target, "no lab missions folder found (lab/missions); Mission 001 is unavailable");
    else if (auto read = read_missions(lab, *paths.missions))
        missions = *read;
    else
        return AppError::coded(store::codes::lab_db, fmt::format("Couldn't store the lab missions in {}: {}",
                                                                 paths.db.string(), read.error().fmt()));
    // Needed for the log line alone, so a failed read shows as v0 instead of stopping the start.
    auto version = store::read_schema_version(lab.db());
    log::info(lab_log_target, "Trading lab ready: {} (schema v{}, {} mission(s), source {})", paths.home.string(),
              version ? *version : 0, missions, paths.source ? paths.source->string() : std::string("not found"));
    return Started{std::move(paths), std::move(lab), std::move(settings)};
}

}  // namespace

void start_tasks(App& app) {
    if (app.state().try_get<LabState>()) start_lab_tasks(app);
}

void ensure_trading_project(App& app) {
    if (auto added = add_trading_project(app); !added)
        log::error(lab_log_target, "could not add the Trading project: {}", added.error().text());
}

namespace {

// The tasks `start_tasks` starts, where nothing was registered in their place.
void fill_in_tasks(App& app) {
    // Only empty slots are filled, so a task registered earlier keeps its place. The value is
    // fetched again after registering so that the assignments below reach the object the registry
    // holds.
    auto tasks = app.state().try_get<LabTasks>();
    if (!tasks) {
        app.state().manage(std::make_shared<LabTasks>());
        tasks = app.state().try_get<LabTasks>();
    }
    if (!tasks->research_runtime) tasks->research_runtime = runtime::start_check;
    if (!tasks->orchestrator_loop) tasks->orchestrator_loop = orchestrator::start_loop;
}

Result<void> open_and_register(App& app) {
    // On the start that creates lab.db the project waits for the next start.
    auto first = paths::resolve(app);
    // Has to be read before `open_lab`, which creates the file: afterwards a first start would
    // look like a later one. If the paths cannot be resolved this is false, and `open_lab` meets
    // the same call and returns its error.
    bool had_database = first && names_regular_file(first->db);

    auto started = open_lab(app);
    if (!started) {
        auto error = std::move(started).release_error();
        record_start_error(app, error.text());
        // A lab that fails to open still gets its project if the file was there at the start, even
        // when that file has since been set aside as damaged.
        if (had_database) ensure_trading_project(app);
        return error;
    }
    // From here on `lab_state` answers with the lab and `start_tasks` has something to start.
    app.state().manage(std::make_shared<LabState>(std::move(started->paths), std::move(started->store),
                                                  std::move(started->settings), store_lane(app)));
    if (had_database) {
        ensure_trading_project(app);
    } else {
        log::info(lab_log_target, "lab.db was created on this start; the Trading project is added on the next start");
        if (auto sources = app.state().try_get<core::AppInfoSources>())
            sources->trading_project_next_start = [](App&) { return true; };
    }
    return ok();
}

}  // namespace

// The hooks and tasks go in before the database is opened, so they are in place even when the open
// fails. The result is that of the open alone.
Result<void> start(App& app) {
    // Closing and quitting ask whether research runs; a lab that is not up counts as none.
    if (auto sources = app.state().try_get<core::AppInfoSources>())
        sources->research_session_label = [](App& a) -> std::optional<std::string> {
            // Looked up on each call because the hook is installed before any `LabState` exists.
            auto lab = lab_state(a);
            if (!lab)
                return std::nullopt;
            std::vector<store::LabSession> sessions;
            {
                // Asked on the window's thread.
                LabState::LaneHold held(**lab, a.runtime());
                auto listed = store::list_active_sessions(*held);
                if (!listed)
                    return std::nullopt;
                // Moved out so the lane is released at the closing brace, before the label is
                // built. A failed query, like a lab that is not up, is answered as no running
                // research.
                sessions = std::move(*listed);
            }
            if (sessions.empty())
                return std::nullopt;
            // Only the first listed session is named. Id 7, name Momentum and status text running
            // would give "7 — Momentum (running)".
            auto const& s = sessions.front();
            return fmt::format("{} \u2014 {} ({})", s.id, s.name, store::status_text(s.status));
        };
    // The exit steps: the orchestrator's stop the runs and checkpoint the session, the runtime's closes its pools.
    runtime::register_startup(app);
    orchestrator::register_startup(app);
    data::install_data_connectors(app);
    fill_in_tasks(app);
    return open_and_register(app);
}

}  // namespace orvo::lab
