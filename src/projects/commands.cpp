/*
 * Binds the project command names to the operations: each handler reads its arguments, calls one
 * operation and turns the result into JSON. TRY ends a handler at the first failed argument or
 * operation, so its error becomes the command's reply.
 */
#include "projects/commands.h"

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "core/dispatcher.h"
#include "projects/operations.h"

namespace orvo::projects {
namespace commands {

// The reply step shared by the commands that answer one project, its members in the record's order.
Result<nlohmann::ordered_json> resolve_project(Result<Project> result) {
    if (!result) return std::move(result).release_error();
    return to_json(*result);
}

}  // namespace commands

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("projects_list", [](App& app, core::Args const&) -> Result<nlohmann::ordered_json> {
        return to_json(TRY(list(app)));
    });
    dispatcher.add_ordered("project_get", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        auto id = TRY(args.required<std::string>("id"));
        // Despite its name, `id` may also be a project name or part of one, since get_project()
        // resolves references; update and delete match the exact id only.
        return commands::resolve_project(get_project(app, id));
    });
    dispatcher.add_ordered("project_create", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        auto input = TRY(args.required_with("input", read_create_input));
        return commands::resolve_project(create(app, input));
    });
    dispatcher.add_ordered("project_update", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        // The lambda passes read_project on with just the JSON value as its argument.
        auto project = TRY(args.required_with("project", [](nlohmann::json const& v) { return read_project(v); }));
        return commands::resolve_project(update(app, std::move(project)));
    });
    dispatcher.add("project_delete", [](App& app, core::Args const& args) -> Result<nlohmann::json> {
        auto id = TRY(args.required<std::string>("id"));
        TRY(delete_project(app, id));
        // Success has nothing to report, so the reply is a JSON null.
        return nlohmann::json(nullptr);
    });
}

}  // namespace orvo::projects
