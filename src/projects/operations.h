// The rules of the project model: creating with defaults, cleaning and validating edits, finding a
// project by what someone calls it, and deleting a project with its conversations detached.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "projects/records.h"

namespace orvo {
class App;
}

namespace orvo::projects {

struct ProjectCreateInput {
    std::string name;
    std::optional<std::string> glyph;
    std::optional<std::string> color;
    std::optional<std::string> description;
    std::optional<std::string> folder;
};
Result<ProjectCreateInput> read_create_input(nlohmann::json const& value);

inline constexpr std::string_view palette[] = {"#8B7CF6", "#5B8DEF", "#FF7A59", "#2DD4BF", "#E879F9",
                                               "#FACC15", "#22C7E8", "#F06BB3", "#3DD68C", "#F5A524"};

Result<std::vector<Project>> list(App& app);
// Resolves an id or a name (exact, folded, prefix, containing) and returns a copy.
Result<Project> get_project(App& app, std::string_view reference);
Result<std::size_t> resolve(std::vector<Project> const& projects, std::string_view reference);
Result<Project> create(App& app, ProjectCreateInput const& input);
Result<Project> update(App& app, Project edited);
// Removes the project, then detaches its conversations; a failure there is only logged.
Result<void> delete_project(App& app, std::string_view id);

Result<void> validate(Project const& project, std::vector<Project> const& projects, std::optional<std::size_t> skip);
Result<std::string> clean_name(std::string_view name);
Result<std::string> normalize_color(std::string_view color);
Result<std::string> check_folder(std::string_view path);
std::string normalize_name(std::string_view text);
std::string pick_color(std::vector<Project> const& projects);
// The trimmed, non-empty texts of the `remove` array of a tool call's arguments.
std::vector<std::string> ids_to_remove(nlohmann::json const& arguments);

}  // namespace orvo::projects
