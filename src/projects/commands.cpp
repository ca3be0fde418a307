#include "projects/commands.h"

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "core/dispatcher.h"
#include "projects/operations.h"

namespace orvo::projects {
namespace commands {

// The reply step shared by the commands that answer one project.
Result<nlohmann::json> resolve_project(Result<Project> result) {
    if (!result) return std::move(result).release_error();
    return nlohmann::json(to_json(*result));
}

}  // namespace commands

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add("projects_list", [](App& app, core::Args const&) -> Result<nlohmann::json> {
        auto projects = TRY(list(app));
        return nlohmann::json(to_json(projects));
    });
    dispatcher.add("project_get", [](App& app, core::Args const& args) -> Result<nlohmann::json> {
        auto id = TRY(args.required<std::string>("id"));
        return commands::resolve_project(get_project(app, id));
    });
    dispatcher.add("project_create", [](App& app, core::Args const& args) -> Result<nlohmann::json> {
        auto input = TRY(args.required_with("input", read_create_input));
        return commands::resolve_project(create(app, input));
    });
    dispatcher.add("project_update", [](App& app, core::Args const& args) -> Result<nlohmann::json> {
        auto project = TRY(args.required_with("project", [](nlohmann::json const& v) { return read_project(v); }));
        return commands::resolve_project(update(app, std::move(project)));
    });
    dispatcher.add("project_delete", [](App& app, core::Args const& args) -> Result<nlohmann::json> {
        auto id = TRY(args.required<std::string>("id"));
        TRY(delete_project(app, id));
        return nlohmann::json(nullptr);
    });
}

}  // namespace orvo::projects
