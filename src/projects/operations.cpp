/*
 * Implements the project operations on a store shared through the App: its mutex guards the list
 * in memory, which mirrors the projects file. Each change follows one path: build a changed copy
 * of the list, write it to disk, put it in place of the old list, then release the lock and
 * announce a snapshot. A failed check or write therefore leaves the list in memory as it was.
 * Texts are cleaned before validate() sees them, and validate() must run under the same lock as
 * the change, because it compares the project with the others.
 */
#include "projects/operations.h"

#include <filesystem>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "chat/store/store.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/uuid.h"
#include "projects/limits.h"
#include "projects/store.h"

namespace orvo::projects {
namespace {

namespace fs = std::filesystem;

AppError gone() { return AppError::coded(codes::not_found, "This project no longer exists."); }

// Folds only a to z, byte by byte, which is enough for hex colours; names are compared through
// normalize_name() instead.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Clears the project id in each conversation that refers to the deleted project. The project is
// already gone from the file by then, so a failure is only logged; the first one ends the loop and
// leaves the remaining conversations as they are.
void detach_conversations(App& app, std::string const& project_id) {
    auto metas = chat::store::list(app);
    if (!metas) {
        log::warn(log_target, "could not detach conversations from deleted project {}: {}", project_id,
                  metas.error().text());
        return;
    }
    for (auto const& meta : *metas) {
        if (meta.project_id != project_id) continue;
        auto changed = chat::store::update_meta(app, meta.id, [](chat::store::ConversationMeta& m) { m.project_id.reset(); });
        if (!changed) {
            log::warn(log_target, "could not detach conversations from deleted project {}: {}", project_id,
                      changed.error().text());
            return;
        }
    }
}

AppError too_long(std::string_view what, std::size_t limit) {
    return AppError::coded(codes::invalid_input, fmt::format("{} can be at most {} characters long.", what, limit));
}

// Whether the stored project holds an item with the same id and the same text: a text that was already
// there before the limits existed does not block other edits.
template <class Item>
bool kept(Item const& item, std::string Item::*text, std::vector<Item> const* stored) {
    // A null `stored` means a new project, in which every text counts as new.
    if (!stored) return false;
    for (auto const& old : *stored)
        if (old.id == item.id && old.*text == item.*text) return true;
    return false;
}

template <class Item>
Result<void> check_items(std::vector<Item> const& items, std::vector<Item> const* stored, std::string Item::*text,
                         std::size_t limit, std::string_view what) {
    for (auto const& item : items)
        if (unicode::length(item.*text) > limit && !kept(item, text, stored)) return too_long(what, limit);
    return ok();
}

// The length limits of the free texts; only new or changed texts are held to them.
Result<void> check_lengths(Project const& project, Project const* stored) {
    // Same exemption as for the items: notes over the limit pass only while they equal the stored
    // ones exactly, so even shortening them fails until they fit.
    if (unicode::length(project.notes) > limits::notes && !(stored && stored->notes == project.notes))
        return too_long("Project notes", limits::notes);
    auto const* tasks = stored ? &stored->tasks : nullptr;
    auto const* memory = stored ? &stored->memory : nullptr;
    auto const* links = stored ? &stored->links : nullptr;
    auto const* actions = stored ? &stored->quick_actions : nullptr;
    TRY(check_items(project.tasks, tasks, &ProjectTask::title, limits::task_title, "Task titles"));
    TRY(check_items(project.memory, memory, &MemoryItem::text, limits::memory_text, "Memory items"));
    TRY(check_items(project.links, links, &ProjectLink::label, limits::link_label, "Link labels"));
    TRY(check_items(project.links, links, &ProjectLink::url, limits::link_url, "Link addresses"));
    TRY(check_items(project.quick_actions, actions, &QuickAction::label, limits::action_label,
                    "Quick action labels"));
    TRY(check_items(project.quick_actions, actions, &QuickAction::value, limits::action_value,
                    "Quick action values"));
    return ok();
}

}  // namespace

// Only the name is required. The values are taken as they come; create() does the trimming,
// cutting and checking.
Result<ProjectCreateInput> read_create_input(nlohmann::json const& value) {
    auto record = TRY(json_read::Record::open(value, "struct ProjectCreateInput"));
    ProjectCreateInput input;
    input.name = TRY(record.field<std::string>("name"));
    input.glyph = TRY(record.optional_field<std::string>("glyph"));
    input.color = TRY(record.optional_field<std::string>("color"));
    input.description = TRY(record.optional_field<std::string>("description"));
    input.folder = TRY(record.optional_field<std::string>("folder"));
    return input;
}

// Returns the name as it is to be stored, with its white space collapsed. The limit applies to the
// collapsed text, so extra spaces don't count against it.
Result<std::string> clean_name(std::string_view name) {
    auto cleaned = unicode::collapse_white_space(name);
    if (cleaned.empty()) return AppError::coded(codes::invalid_input, "Give the project a name.");
    if (unicode::length(cleaned) > limits::name)
        return AppError::coded(codes::invalid_input, "Project names can be at most 80 characters long.");
    return cleaned;
}

// Gives the key for comparing names, not a text to show: names that differ only in case or spacing
// get the same key and count as duplicates.
std::string normalize_name(std::string_view text) { return unicode::collapse_white_space(unicode::fold(text, unicode::CaseContext::ignored)); }

// Brings a colour to "#" plus upper-case digits: " 8b7cf6 " becomes "#8B7CF6". The short form
// keeps its three digits, so "#abc" becomes "#ABC" and is not widened.
Result<std::string> normalize_color(std::string_view color) {
    std::string digits = unicode::trim(color);
    if (!digits.empty() && digits[0] == '#') digits.erase(0, 1);
    // The length is judged after the "#" is removed, so an empty text or a lone "#" fails here.
    bool hex = (digits.size() == 3 || digits.size() == 6);
    for (auto& c : digits) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) hex = false;
    }
    if (!hex) return AppError::coded(codes::invalid_input, fmt::format("\"{}\" is not a hex colour like #8B7CF6.", color));
    return "#" + digits;
}

Result<std::string> check_folder(std::string_view path) {
    // The system would read such a path only up to the NUL and so test another folder than the one stored.
    if (path.find('\0') != std::string_view::npos)
        return AppError::coded("invalid_folder", "A folder path can't contain a NUL character.");
    fs::path folder{std::string(path)};
    if (!folder.is_absolute())
        return AppError::coded("invalid_folder", fmt::format("\"{}\" is not a full folder path.", path));
    // The path is kept as the owner wrote it: the system resolves its ".." steps after following links,
    // so a path rewritten in the text could name another folder than the one tested here.
    std::error_code ec;
    // A path that can't be examined, for instance for lack of permission, gets the same answer as
    // a missing one or a plain file.
    if (!fs::is_directory(fs::status(folder, ec)) || ec)
        return AppError::coded("folder_not_found", fmt::format("The folder \"{}\" doesn't exist.", path));
    return std::string(path);
}

// Takes the first palette colour that no project uses. Once all are taken, the project count picks
// one in turn: with a palette of 8 and 10 projects it is index 2.
std::string pick_color(std::vector<Project> const& projects) {
    for (auto colour : palette) {
        bool used = false;
        for (auto const& p : projects) used = used || equal_ignoring_ascii_case(p.color, colour);
        if (!used) return std::string(colour);
    }
    return std::string(palette[projects.size() % std::size(palette)]);
}

// Checks a whole project against the rules and against `projects`. `skip` is the position of the
// stored version when one is edited: it keeps the project from clashing with its own name and
// supplies the old texts for the length exemption. It must be empty for a new project, else an
// index into `projects`.
Result<void> validate(Project const& project, std::vector<Project> const& projects, std::optional<std::size_t> skip) {
    // Only checks; the cleaned name is dropped, so callers have to store the result of their own
    // clean_name() call.
    TRY(clean_name(project.name));
    if (project.status != "active" && project.status != "paused" && project.status != "done")
        return AppError::coded(codes::invalid_input,
                               fmt::format("Unknown project status \"{}\" (use active, paused or done).", project.status));
    for (auto const& action : project.quick_actions)
        if (action.kind != "openUrl" && action.kind != "openApp" && action.kind != "askMivor" &&
            action.kind != "openFolder")
            return AppError::coded(codes::invalid_input, fmt::format("Unknown quick action type \"{}\".", action.kind));
    auto folded = normalize_name(project.name);
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (skip && *skip == i) continue;
        if (normalize_name(projects[i].name) == folded)
            return AppError::coded(codes::already_exists,
                                   fmt::format("A project named \"{}\" already exists.", project.name));
    }
    return check_lengths(project, skip ? &projects[*skip] : nullptr);
}

// Finds a project by going from the strictest match to the loosest: exact id, equal name, start of
// a name, any part of a name. With "Garden" and "Garden Shed" stored, "garden" finds the first by
// equality, "shed" the second as a part, and "gard" is ambiguous.
Result<std::size_t> resolve(std::vector<Project> const& projects, std::string_view reference) {
    auto trimmed = unicode::trim(reference);
    if (trimmed.empty()) return AppError::coded(codes::invalid_input, "Which project? The project name or id is empty.");
    // Ids are compared exactly, and before names, so a project whose name happens to equal
    // another's id can't hide that one.
    for (std::size_t i = 0; i < projects.size(); ++i)
        if (projects[i].id == trimmed) return i;
    auto wanted = normalize_name(trimmed);
    std::vector<std::string> folded;
    folded.reserve(projects.size());
    for (auto const& p : projects) folded.push_back(normalize_name(p.name));
    for (std::size_t i = 0; i < projects.size(); ++i)
        if (folded[i] == wanted) return i;

    // An empty optional means no match, so the next, looser test may run. Several matches are
    // already a final answer: an ambiguous prefix is reported and not retried as a substring.
    auto pick = [&](auto matches) -> std::optional<Result<std::size_t>> {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < projects.size(); ++i)
            if (matches(folded[i])) found.push_back(i);
        if (found.empty()) return std::nullopt;
        if (found.size() == 1) return Result<std::size_t>(found.front());
        std::string names;
        for (auto i : found) names += (names.empty() ? "" : ", ") + projects[i].name;
        return Result<std::size_t>(AppError::coded(
            "ambiguous", fmt::format("\"{}\" matches several projects ({}). Use the full name.", trimmed, names)));
    };
    if (auto prefix = pick([&](std::string const& name) { return name.starts_with(wanted); })) return *prefix;
    if (auto inside = pick([&](std::string const& name) { return name.find(wanted) != std::string::npos; }))
        return *inside;
    return AppError::coded(codes::not_found, fmt::format("No project named \"{}\" was found.", trimmed));
}

// Returns a copy made under the lock, so the caller can read it while others change the store.
Result<std::vector<Project>> list(App& app) {
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    return state->projects_;
}

// The position is valid only while the lock is held, so the project is looked up and cloned under
// the same lock.
Result<Project> get_project(App& app, std::string_view reference) {
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    auto position = TRY(resolve(state->projects_, reference));
    return Project::clone(state->projects_[position]);
}

Result<Project> create(App& app, ProjectCreateInput const& input) {
    auto state = TRY(store(app));
    auto name = TRY(clean_name(input.name));
    std::optional<std::string> folder;
    if (input.folder) {
        auto trimmed = unicode::trim(*input.folder);
        // A blank folder counts as none. The check touches the file system, so it runs before the
        // lock is taken.
        if (!trimmed.empty()) folder = TRY(check_folder(trimmed));
    }
    // The default mark is derived from the cleaned name; a given one is trimmed first and then
    // cut, so leading spaces don't use up its length.
    std::string glyph = input.glyph && !unicode::is_blank(*input.glyph)
                            ? unicode::take(unicode::trim(*input.glyph), limits::glyph)
                            : default_glyph(name);
    std::string description = input.description ? unicode::take(unicode::trim(*input.description), limits::description) : "";

    std::vector<Project> snapshot;
    Project project;
    {
        std::lock_guard lock(state->mutex_);
        // Chosen under the lock, because pick_color() reads the current projects to find an unused
        // colour.
        std::string color = input.color && !unicode::is_blank(*input.color) ? TRY(normalize_color(unicode::trim(*input.color)))
                                                                         : pick_color(state->projects_);
        auto now = time_text::now_rfc3339();
        std::vector<QuickAction> actions;
        // The button for the folder comes first and exists only if a folder was given.
        if (folder) actions.push_back(QuickAction::create("Open folder", "openFolder", *folder));
        actions.push_back(QuickAction::create("Summarize where we left off", "askMivor",
                                              fmt::format("Summarize where we left off on the {} project.", name)));
        actions.push_back(QuickAction::create("Plan next steps", "askMivor",
                                              fmt::format("Help me plan the next steps for the {} project.", name)));
        project.id = uuid_v4();
        project.name = name;
        project.glyph = glyph;
        project.color = color;
        project.description = description;
        project.status = "active";
        project.folder = folder;
        project.quick_actions = std::move(actions);
        project.created_at = now;
        project.updated_at = now;
        // The duplicate check and the append happen under one lock, so no other create() can add
        // the same name in between.
        TRY(validate(project, state->projects_, std::nullopt));
        auto next = state->projects_;
        next.push_back(project);
        // On failure this returns before the list in memory is replaced, so memory and file don't
        // drift apart.
        TRY(write_file(app, next));
        state->projects_ = std::move(next);
        snapshot = state->projects_;
    }
    // Announced from a copy after the lock is released, so a listener that calls back into these
    // operations doesn't wait on a lock held here.
    emit_changed(app, snapshot);
    return project;
}

// Replaces the stored project with `edited` as a whole: an item missing from its lists is thereby
// deleted. The project is found by its exact id, and the version saved is returned, cleaned texts
// and new time included.
Result<Project> update(App& app, Project edited) {
    auto state = TRY(store(app));
    std::vector<Project> snapshot;
    {
        std::lock_guard lock(state->mutex_);
        std::optional<std::size_t> position;
        for (std::size_t i = 0; i < state->projects_.size() && !position; ++i)
            if (state->projects_[i].id == edited.id) position = i;
        if (!position) return gone();
        // A reference into the list, valid only until `projects_` is replaced below.
        auto const& stored = state->projects_[*position];
        // The creation time and the kind can't be changed by an edit; whatever the caller sent is
        // overwritten with the stored values.
        edited.created_at = stored.created_at;
        edited.kind = stored.kind;
        edited.updated_at = time_text::now_rfc3339();
        edited.name = TRY(clean_name(edited.name));
        edited.color = TRY(normalize_color(edited.color));
        if (!edited.folder || unicode::is_blank(*edited.folder)) {
            edited.folder.reset();
        } else {
            auto trimmed = unicode::trim(*edited.folder);
            // An unchanged folder is taken as it is, so a folder that disappeared does not block other edits.
            if (!stored.folder || trimmed != *stored.folder)
                edited.folder = TRY(check_folder(trimmed));
            else
                edited.folder = trimmed;
        }
        // Runs before validate(), so the record that is checked is the very one that gets saved.
        Project::normalize(edited);
        // Passing the position lets the project keep its own name, or change only its case,
        // without being reported as a duplicate.
        TRY(validate(edited, state->projects_, position));
        auto next = state->projects_;
        next[*position] = edited;
        TRY(write_file(app, next));
        state->projects_ = std::move(next);
        snapshot = state->projects_;
    }
    emit_changed(app, snapshot);
    return edited;
}

// Deletes by exact id; a name isn't accepted, so a loose match can't remove the wrong project. The
// result is a success once the file is written, even if conversations couldn't be detached
// afterwards.
Result<void> delete_project(App& app, std::string_view id) {
    auto state = TRY(store(app));
    std::vector<Project> snapshot;
    std::string removed_id(id);
    {
        std::lock_guard lock(state->mutex_);
        std::optional<std::size_t> position;
        for (std::size_t i = 0; i < state->projects_.size() && !position; ++i)
            if (state->projects_[i].id == id) position = i;
        if (!position) return gone();
        auto next = state->projects_;
        // Erased from the copy, so the live list still holds the project if the write fails.
        next.erase(next.begin() + static_cast<std::ptrdiff_t>(*position));
        TRY(write_file(app, next));
        state->projects_ = std::move(next);
        snapshot = state->projects_;
    }
    emit_changed(app, snapshot);
    // No project lock is held here: the conversation store takes its own.
    detach_conversations(app, removed_id);
    return ok();
}

// Collects the ids listed under "remove" and skips whatever doesn't fit instead of failing:
// {"remove": [" a ", 3, ""]} gives just "a". A missing or non-array member gives an empty list.
// Order and duplicates are kept, so a caller has to cope with the same id twice.
std::vector<std::string> ids_to_remove(nlohmann::json const& arguments) {
    std::vector<std::string> out;
    if (!arguments.is_object()) return out;
    auto found = arguments.find("remove");
    if (found == arguments.end() || !found->is_array()) return out;
    for (auto const& item : *found) {
        if (!item.is_string()) continue;
        auto trimmed = unicode::trim(item.get<std::string>());
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
    }
    return out;
}

}  // namespace orvo::projects
