// The project model (projects with links, notes, memory items, tasks and quick actions) and its one JSON
// form, used for `projects.json`, the "projects://changed" payload and the project commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/store/fields.h"
#include "common/result.h"

namespace orvo::projects {

struct ProjectLink {
    std::string id;
    std::string label;
    std::string url;
};

struct MemoryItem {
    std::string id;
    std::string text;
    std::string source;
    std::string created_at;

    // {createdAt, id, source, text}: the object the desktop tools put in their replies.
    static nlohmann::json to_value(MemoryItem const& item);
};

struct ProjectTask {
    std::string id;
    std::string title;
    bool done = false;
    std::string priority;
    std::optional<std::string> due;
    std::string created_at;
    std::optional<std::string> done_at;

    static ProjectTask clone(ProjectTask const& task) { return task; }
    static nlohmann::json to_value(ProjectTask const& task);
    // The trimmed, lower-cased priority; the failure is a plain message ("priority must be low, normal or
    // high.") that callers wrap into their own error.
    static Result<std::string> parse_priority(std::string_view text);
};

struct QuickAction {
    std::string id;
    std::string label;
    std::string kind;
    std::string value;

    // A new action with a fresh id; nothing is checked.
    static QuickAction create(std::string_view label, std::string_view kind, std::string_view value);
};

struct Project {
    std::string id;
    std::string name;
    std::string glyph;
    std::string color;
    std::string description;
    std::string status;
    std::optional<std::string> folder;
    std::vector<ProjectLink> links;
    std::string notes;
    std::vector<MemoryItem> memory;
    std::vector<ProjectTask> tasks;
    std::vector<QuickAction> quick_actions;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> kind;

    static Project clone(Project const& project) { return project; }
    // The cleaning rules for glyph, status, description and the sub-records; never fails.
    static void normalize(Project& project);
};

nlohmann::ordered_json to_json(Project const& project);
nlohmann::ordered_json to_json(std::vector<Project> const& projects);

// The first letter or digit of the name in upper case, or a bullet when it has none.
std::string default_glyph(std::string_view name);

Result<Project> read_project(chat::store::jdoc::Node const& node);
// A project handed over as a command argument.
Result<Project> read_project(nlohmann::json const& value);
// The whole file: one array of projects, nothing but white space around it.
Result<std::vector<Project>> parse_file(std::string_view text);

// "[]" for an empty list; two-space indent; no final line break.
std::string render_file(std::vector<Project> const& projects);

}  // namespace orvo::projects
