/*
 * Works out where the lab's folders lie and creates the ones it writes to. `current` takes the
 * paths of a registered lab and otherwise calls `resolve`, which gathers the inputs from the
 * process and passes them to `resolve_from`, where all choices are made.
 */
#include "lab/home/paths.h"

#include <cstdlib>
#include <system_error>

#include "lab/home/state.h"
#include "core/app.h"
#include "common/log.h"
#include "storage/paths.h"

namespace orvo::lab::paths {

namespace {
constexpr std::string_view log_target = "mivor_lib::lab::paths";

// With the error code, a path that is missing or cannot be examined counts as no folder instead of
// throwing.
bool is_folder(std::filesystem::path const& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::optional<std::filesystem::path> folder_if_any(std::filesystem::path path) {
    if (is_folder(path)) return path;
    return std::nullopt;
}
}  // namespace

Result<LabPaths> resolve_from(Inputs const& inputs) {
    LabPaths p;
    p.home = inputs.data_dir / "lab";
    std::optional<std::filesystem::path> program_lab;
    if (inputs.resource_dir) program_lab = *inputs.resource_dir / "lab";

    if (inputs.source_env_value && !inputs.source_env_value->empty()) {
        std::filesystem::path named(*inputs.source_env_value);
        if (is_folder(named))
            p.source = named;
        else
            log::warn(log_target, "{} points to {}, which is not a folder; ignoring it", source_env,
                      *inputs.source_env_value);
    }
    // Reached with no source when the variable is unset, empty or names no folder. If this fails
    // too, `source` and the optional paths under it stay empty, which is not an error.
    if (!p.source && program_lab && is_folder(*program_lab)) p.source = program_lab;

    p.workspace = p.home / "workspace";
    p.db = p.home / "lab.db";
    p.data = p.home / "data";
    p.artifacts = p.home / "artifacts";
    p.runs = p.workspace / "runs";
    p.indicators = p.home / "indicators";
    p.venv = p.home / "venv";

    if (p.source) {
        p.python_src = folder_if_any(*p.source / "python" / "src");
        p.agents = folder_if_any(*p.source / ".claude" / "agents");
        if (!p.agents) p.agents = folder_if_any(*p.source / "agents");
        p.prompts = folder_if_any(*p.source / "prompts");
        p.missions = folder_if_any(*p.source / "missions");
    }

    // Folders that already exist are accepted, so resolving again does no harm. `db` and `venv`
    // are only named here, not created.
    for (auto const* folder : {&p.home, &p.data, &p.artifacts, &p.workspace, &p.runs, &p.indicators}) {
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        if (ec) return AppError::io(ec);
    }
    return p;
}

Result<LabPaths> resolve(App& app) {
    Inputs inputs;
    if (auto app_paths = app.state().try_get<storage::AppPaths>()) inputs.data_dir = app_paths->data_dir;
    else return AppError::coded(codes::not_ready, "The program's folders are not ready yet.");
    std::error_code ec;
    // On Linux this link leads to the running executable. If it cannot be read, only the
    // environment variable can supply a source.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) inputs.resource_dir = exe.parent_path();
    if (char const* value = std::getenv(source_env)) inputs.source_env_value = value;
    return resolve_from(inputs);
}

Result<LabPaths> current(App& app) {
    if (auto state = app.state().try_get<LabState>()) return state->paths;
    return resolve(app);
}

}  // namespace orvo::lab::paths
