#include "mcp/tools/project_tools.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include <fmt/core.h>

#include "approvals/grants.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "common/json_writer.h"
#include "projects/operations.h"
#include "projects/store.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;
using projects::Project;
using Failure = ToolValue<void>;

std::size_t open_tasks(Project const& p) {
    return static_cast<std::size_t>(std::count_if(p.tasks.begin(), p.tasks.end(), [](auto const& t) { return !t.done; }));
}

json links_to_value(std::vector<projects::ProjectLink> const& links) {
    auto out = json::array();
    for (auto const& link : links)
        out.push_back({{"id", link.id}, {"label", link.label}, {"url", link.url}});
    return out;
}

json quick_actions_to_value(std::vector<projects::QuickAction> const& actions) {
    auto out = json::array();
    for (auto const& a : actions)
        out.push_back({{"id", a.id}, {"label", a.label}, {"kind", a.kind}, {"value", a.value}});
    return out;
}

ToolAnswer answer(json value) { return json_text_result(value); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool is_calendar_date(std::string_view text) {
    auto number = [](std::string_view part, std::size_t max_digits) -> std::optional<int> {
        if (part.empty() || part.size() > max_digits)
            return std::nullopt;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    auto first = text.find('-');
    auto second = first == std::string_view::npos ? first : text.find('-', first + 1);
    if (second == std::string_view::npos)
        return false;
    auto year = number(text.substr(0, first), 4);
    auto month = number(text.substr(first + 1, second - first - 1), 2);
    auto day = number(text.substr(second + 1), 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1)
        return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    int limit = days[*month - 1] + (*month == 2 && leap ? 1 : 0);
    return *day <= limit;
}

ToolValue<std::string> checked_due(std::string const& due) {
    if (!is_calendar_date(due))
        return refuse("due must be a date in YYYY-MM-DD format.");
    return due;
}

ToolValue<std::string> checked_priority(std::string_view text) {
    auto priority = projects::ProjectTask::parse_priority(text);
    if (!priority)
        return refuse("priority must be low, normal or high.");
    return std::move(priority).release_value();
}

// Finds one item of a project by id, then by its whole field (lower-cased), then by a unique partial match.
template <class Item>
ToolValue<std::size_t> find_item(std::vector<Item> const& items, std::function<std::string const&(Item const&)> field,
                                           std::string_view kind, std::string const& reference) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id == reference)
            return i;
    auto wanted = unicode::lower(reference);
    std::vector<std::string> lowered;
    for (auto const& item : items)
        lowered.push_back(unicode::lower(field(item)));
    for (std::size_t i = 0; i < items.size(); ++i)
        if (lowered[i] == wanted)
            return i;
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (lowered[i].find(wanted) != std::string::npos)
            matches.push_back(i);
    if (matches.size() == 1)
        return matches.front();
    if (matches.empty())
        return refuse(fmt::format("No {} matching \u201C{}\u201D.", kind, reference));
    std::string listed;
    for (auto i : matches) {
        if (!listed.empty())
            listed += ", ";
        listed += fmt::format("\u201C{}\u201D ({})", field(items[i]), items[i].id);
    }
    return refuse(fmt::format("Several {}s match \u201C{}\u201D: {}. Use the id.", kind, reference, listed));
}

ToolValue<Project> find_project(App& app, nlohmann::json const& args) {
    auto reference = TRY(required_text_arg(args, "project"));
    return told(projects::get_project(app, reference));
}

// Changes the stored record in place under the store lock, so a change made by another call since the
// lookup survives. Answers the saved record.
ToolValue<Project> save_in_place(App& app, std::string const& id, std::function<void(Project&)> const& change) {
    auto state = TRY(told(projects::store(app)));
    std::vector<Project> snapshot;
    Project saved;
    {
        std::lock_guard lock(state->mutex_);
        auto position = projects::resolve(state->projects_, id);
        if (!position || state->projects_[*position].id != id)
            return refuse(fmt::format("No project named \"{}\" was found.", id));
        auto copy = state->projects_[*position];
        change(copy);
        copy.updated_at = time_text::now_rfc3339();
        Project::normalize(copy);
        TRY(told(projects::validate(copy, state->projects_, *position)));
        auto next = state->projects_;
        next[*position] = copy;
        TRY(told(projects::write_file(app, next)));
        state->projects_ = std::move(next);
        snapshot = state->projects_;
        saved = std::move(copy);
    }
    projects::emit_changed(app, snapshot);
    return saved;
}

ToolAnswer save_project(App& app, Project edited) {
    auto saved = TRY(told(projects::update(app, std::move(edited))));
    return answer({{"ok", true}, {"project", project_summary(saved)}});
}

using ProjectEditor = std::function<Failure(Project&, json const&)>;

ToolAnswer edit_project(App& app, json const& args, ProjectEditor const& editor) {
    auto copy = TRY(find_project(app, args));
    TRY(editor(copy, args));
    return save_project(app, std::move(copy));
}

std::vector<json> object_list(json const& args, std::string_view name) {
    std::vector<json> out;
    if (!args.is_object())
        return out;
    auto found = args.find(name);
    if (found == args.end() || !found->is_array())
        return out;
    for (auto const& item : *found)
        out.push_back(item);
    return out;
}

std::string const& link_label(projects::ProjectLink const& l) { return l.label; }
std::string const& action_label(projects::QuickAction const& a) { return a.label; }
std::string const& task_title(projects::ProjectTask const& t) { return t.title; }
std::string const& memory_text(projects::MemoryItem const& m) { return m.text; }

Failure edit_links(Project& project, json const& args) {
    auto add = object_list(args, "add");
    auto remove = projects::ids_to_remove(args);
    if (add.empty() && remove.empty())
        return refuse("Pass links to add and/or remove.");
    for (auto const& reference : remove) {
        std::optional<std::size_t> position;
        for (std::size_t i = 0; i < project.links.size() && !position; ++i)
            if (project.links[i].url == reference)
                position = i;
        if (!position)
            position = TRY(find_item<projects::ProjectLink>(project.links, link_label, "link", reference));
        project.links.erase(project.links.begin() + static_cast<std::ptrdiff_t>(*position));
    }
    for (auto const& element : add) {
        auto url = TRY(required_text_arg(element, "url"));
        auto host = web_url_host(url);
        if (!host)
            return refuse(fmt::format("\u201C{}\u201D is not an http(s) URL.", url));
        auto label = optional_text_arg(element, "label");
        if (!label) {
            std::string_view bare = *host;
            while (bare.starts_with("www.")) bare.remove_prefix(4);
            label = std::string(bare);
        }
        project.links.push_back({uuid_v4(), unicode::clip(*label, 120), url});
    }
    return {};
}

Failure edit_quick_actions(Project& project, json const& args) {
    auto add = object_list(args, "add");
    auto remove = projects::ids_to_remove(args);
    if (add.empty() && remove.empty())
        return refuse("Pass quick actions to add and/or remove.");
    for (auto const& reference : remove) {
        auto position =
            TRY(find_item<projects::QuickAction>(project.quick_actions, action_label, "quick action", reference));
        project.quick_actions.erase(project.quick_actions.begin() + static_cast<std::ptrdiff_t>(position));
    }
    for (auto const& element : add) {
        auto label = TRY(required_text_arg(element, "label"));
        auto kind = TRY(required_text_arg(element, "kind"));
        auto value = TRY(required_text_arg(element, "value"));
        if (kind == "openUrl" && !is_web_url(value))
            return refuse(fmt::format("\u201C{}\u201D is not an http(s) URL.", value));
        project.quick_actions.push_back({uuid_v4(), unicode::clip(label, 80), kind, unicode::clip(value, 4000)});
    }
    return {};
}

Failure edit_task(Project& project, json const& args) {
    auto reference = TRY(required_text_arg(args, "task"));
    auto position = TRY(find_item<projects::ProjectTask>(project.tasks, task_title, "task", reference));
    if (flag_arg(args, "delete").value_or(false)) {
        project.tasks.erase(project.tasks.begin() + static_cast<std::ptrdiff_t>(position));
        return {};
    }
    auto& task = project.tasks[position];
    bool changed = false;
    if (auto title = optional_text_arg(args, "title")) {
        task.title = unicode::clip(*title, 300);
        changed = true;
    }
    if (auto priority = optional_text_arg(args, "priority")) {
        task.priority = TRY(checked_priority(*priority));
        changed = true;
    }
    if (auto due = raw_text_arg(args, "due")) {
        auto trimmed = unicode::trim(*due);
        if (trimmed.empty())
            task.due.reset();
        else
            task.due = TRY(checked_due(trimmed));
        changed = true;
    }
    if (!changed)
        return refuse("Nothing to change: pass title, priority, due or delete=true.");
    return {};
}

Failure edit_memory(Project& project, json const& args) {
    auto reference = TRY(required_text_arg(args, "item"));
    auto position = TRY(find_item<projects::MemoryItem>(project.memory, memory_text, "memory item", reference));
    if (flag_arg(args, "delete").value_or(false)) {
        project.memory.erase(project.memory.begin() + static_cast<std::ptrdiff_t>(position));
        return {};
    }
    if (auto text = optional_text_arg(args, "text")) {
        project.memory[position].text = unicode::clip(*text, 1000);
        return {};
    }
    return refuse("Nothing to change: pass text or delete=true.");
}

}  // namespace

json project_summary(Project const& p) {
    return {{"id", p.id},
            {"name", p.name},
            {"glyph", p.glyph},
            {"color", p.color},
            {"status", p.status},
            {"description", p.description},
            {"folder", null_or(p.folder)},
            {"links", links_to_value(p.links)},
            {"quickActions", quick_actions_to_value(p.quick_actions)},
            {"openTasks", open_tasks(p)},
            {"memoryItems", p.memory.size()}};
}

ToolAnswer projects_list(App& app, json const&) {
    auto all = TRY(told(projects::list(app)));
    // Written member by member as the pretty tree would be, keys in byte order.
    std::string text;
    json_out::Writer out(text, json_out::Writer::Style::Pretty, json_out::BadUtf8::Fail);
    out.begin_object().key("projects").begin_array();
    for (auto const& p : all) {
        auto open = static_cast<std::int64_t>(open_tasks(p));
        out.begin_object();
        out.key("description").string(unicode::clip(p.description, 400));
        out.key("doneTasks").number(static_cast<std::int64_t>(p.tasks.size()) - open);
        out.key("folder");
        if (p.folder)
            out.string(*p.folder);
        else
            out.null();
        out.key("glyph").string(p.glyph).key("id").string(p.id);
        out.key("memoryItems").number(static_cast<std::int64_t>(p.memory.size()));
        out.key("name").string(p.name).key("openTasks").number(open).key("status").string(p.status);
        out.key("updatedAt").string(p.updated_at);
        out.end_object();
    }
    out.end_array().end_object();
    if (!out.ok())
        return text_result(out.failure());
    return text_result(std::move(text));
}

ToolAnswer project_get(App& app, json const& args) {
    auto p = TRY(find_project(app, args));
    auto memory = json::array();
    for (auto const& item : p.memory)
        memory.push_back(projects::MemoryItem::to_value(item));
    auto tasks = json::array();
    for (auto const& task : p.tasks)
        tasks.push_back(projects::ProjectTask::to_value(task));
    return answer({{"id", p.id},
                   {"name", p.name},
                   {"glyph", p.glyph},
                   {"status", p.status},
                   {"description", p.description},
                   {"folder", null_or(p.folder)},
                   {"links", links_to_value(p.links)},
                   {"notes", unicode::clip(p.notes, 20000)},
                   {"memory", std::move(memory)},
                   {"tasks", std::move(tasks)},
                   {"quickActions", quick_actions_to_value(p.quick_actions)},
                   {"createdAt", p.created_at},
                   {"updatedAt", p.updated_at}});
}

ToolAnswer project_add_task(App& app, json const& args) {
    auto found = TRY(find_project(app, args));
    auto title = TRY(required_text_arg(args, "title"));
    auto priority = TRY(checked_priority(optional_text_arg(args, "priority").value_or("normal")));
    std::optional<std::string> due;
    if (auto text = optional_text_arg(args, "due"))
        due = TRY(checked_due(*text));
    projects::ProjectTask task;
    task.id = uuid_v4();
    task.title = unicode::clip(title, 300);
    task.priority = priority;
    task.due = due;
    task.created_at = time_text::now_rfc3339();
    auto saved = TRY(save_in_place(app, found.id, [&](Project& p) { p.tasks.push_back(task); }));
    return answer({{"ok", true}, {"project", saved.name}, {"task", projects::ProjectTask::to_value(task)}});
}

ToolAnswer project_complete_task(App& app, json const& args) {
    auto found = TRY(find_project(app, args));
    auto reference = TRY(required_text_arg(args, "task"));
    bool done = flag_arg(args, "done").value_or(true);
    auto position = TRY(find_item<projects::ProjectTask>(found.tasks, task_title, "task", reference));
    auto task_id = found.tasks[position].id;
    auto saved = TRY(save_in_place(app, found.id, [&](Project& p) {
        for (auto& task : p.tasks) {
            if (task.id != task_id)
                continue;
            task.done = done;
            if (done)
                task.done_at = time_text::now_rfc3339();
            else
                task.done_at.reset();
        }
    }));
    json task = nullptr;
    for (auto const& t : saved.tasks)
        if (t.id == task_id)
            task = projects::ProjectTask::to_value(t);
    return answer({{"ok", true}, {"project", saved.name}, {"task", std::move(task)}});
}

ToolAnswer project_add_note(App& app, json const& args) {
    auto found = TRY(find_project(app, args));
    auto text = unicode::trim_end(raw_text_arg(args, "markdown").value_or(""));
    if (unicode::is_blank(text))
        return refuse("markdown must not be empty.");
    auto saved = TRY(save_in_place(app, found.id, [&](Project& p) {
        auto kept = unicode::trim_end(p.notes);
        p.notes = kept.empty() ? text : kept + "\n\n" + text;
    }));
    return answer({{"ok", true}, {"project", saved.name}, {"notesLength", unicode::length(saved.notes)}});
}

ToolAnswer project_remember(App& app, json const& args) {
    auto found = TRY(find_project(app, args));
    auto text = unicode::clip(TRY(required_text_arg(args, "text")), 1000);
    for (auto const& item : found.memory)
        if (equal_ignoring_ascii_case(item.text, text))
            return answer({{"ok", true}, {"project", found.name}, {"note", "Already remembered."}});
    projects::MemoryItem item{uuid_v4(), text, "mivor", time_text::now_rfc3339()};
    auto saved = TRY(save_in_place(app, found.id, [&](Project& p) { p.memory.push_back(item); }));
    return answer({{"ok", true}, {"project", saved.name}, {"memory", projects::MemoryItem::to_value(item)}});
}

ToolAnswer project_create(App& app, json const& args) {
    projects::ProjectCreateInput input;
    input.name = TRY(required_text_arg(args, "name"));
    input.glyph = optional_text_arg(args, "glyph");
    input.color = optional_text_arg(args, "color");
    input.description = optional_text_arg(args, "description");
    input.folder = optional_text_arg(args, "folder");
    auto created = TRY(told(projects::create(app, input)));
    return answer({{"ok", true}, {"project", project_summary(created)}});
}

ToolAnswer project_update(App& app, json const& args) {
    auto p = TRY(find_project(app, args));
    bool changed = false;
    auto apply = [&](std::optional<std::string> value, std::string& field) {
        if (value) {
            field = std::move(*value);
            changed = true;
        }
    };
    apply(optional_text_arg(args, "name"), p.name);
    apply(raw_text_arg(args, "description"), p.description);
    apply(optional_text_arg(args, "status"), p.status);
    apply(optional_text_arg(args, "glyph"), p.glyph);
    apply(optional_text_arg(args, "color"), p.color);
    apply(raw_text_arg(args, "notes"), p.notes);
    if (auto folder = raw_text_arg(args, "folder")) {
        p.folder = std::move(*folder);
        changed = true;
    }
    if (!changed)
        return refuse("Nothing to change: pass at least one field (name, description, status, glyph, color, folder, notes).");
    return save_project(app, std::move(p));
}

ToolAnswer project_links(App& app, json const& args) { return edit_project(app, args, edit_links); }
ToolAnswer project_quick_actions(App& app, json const& args) { return edit_project(app, args, edit_quick_actions); }
ToolAnswer project_edit_task(App& app, json const& args) { return edit_project(app, args, edit_task); }
ToolAnswer project_edit_memory(App& app, json const& args) { return edit_project(app, args, edit_memory); }

ToolAnswer project_delete(App& app, json const& args) {
    if (flag_arg(args, "confirm") != true)
        return refuse("Deleting needs confirm: true. Make sure the owner asked for this deletion first.");
    auto found = TRY(find_project(app, args));
    if (!approvals::take_confirmation(app, "project_delete:" + found.id))
        return refuse("Deleting needs the owner's approval in Orvo, which was not given for this request.");
    TRY(told(projects::delete_project(app, found.id)));
    return answer({{"ok", true}, {"deleted", {{"id", found.id}, {"name", found.name}}}});
}

}  // namespace orvo::mcp::tools
