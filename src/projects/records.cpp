#include "projects/records.h"

#include "common/time_text.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "projects/limits.h"
#include "projects/operations.h"

namespace orvo::projects {
namespace {

using chat::jdoc::Fields;
using chat::jdoc::Node;
using ojson = nlohmann::ordered_json;

ojson nullable(std::optional<std::string> const& value) { return value ? ojson(*value) : ojson(nullptr); }

Result<ProjectLink> read_link(Node const& node) {
    auto f = TRY(Fields::open(node, "struct ProjectLink"));
    return ProjectLink{TRY(f.text("id")), TRY(f.text("label")), TRY(f.text("url"))};
}

Result<MemoryItem> read_memory(Node const& node) {
    auto f = TRY(Fields::open(node, "struct MemoryItem"));
    return MemoryItem{TRY(f.text("id")), TRY(f.text("text")), TRY(f.text("source")), TRY(f.text("createdAt"))};
}

Result<ProjectTask> read_task(Node const& node) {
    auto f = TRY(Fields::open(node, "struct ProjectTask"));
    ProjectTask t;
    t.id = TRY(f.text("id"));
    t.title = TRY(f.text("title"));
    t.done = TRY(f.boolean("done"));
    t.priority = TRY(f.text("priority"));
    t.due = TRY(f.optional_text("due"));
    t.created_at = TRY(f.text("createdAt"));
    t.done_at = TRY(f.optional_text("doneAt"));
    return t;
}

Result<QuickAction> read_action(Node const& node) {
    auto f = TRY(Fields::open(node, "struct QuickAction"));
    return QuickAction{TRY(f.text("id")), TRY(f.text("label")), TRY(f.text("kind")), TRY(f.text("value"))};
}

ojson to_json(ProjectLink const& l) {
    ojson out = ojson::object();
    out["id"] = l.id;
    out["label"] = l.label;
    out["url"] = l.url;
    return out;
}

ojson to_json(MemoryItem const& m) {
    ojson out = ojson::object();
    out["id"] = m.id;
    out["text"] = m.text;
    out["source"] = m.source;
    out["createdAt"] = m.created_at;
    return out;
}

ojson to_json(ProjectTask const& t) {
    ojson out = ojson::object();
    out["id"] = t.id;
    out["title"] = t.title;
    out["done"] = t.done;
    out["priority"] = t.priority;
    out["due"] = nullable(t.due);
    out["createdAt"] = t.created_at;
    out["doneAt"] = nullable(t.done_at);
    return out;
}

ojson to_json(QuickAction const& q) {
    ojson out = ojson::object();
    out["id"] = q.id;
    out["label"] = q.label;
    out["kind"] = q.kind;
    out["value"] = q.value;
    return out;
}

template <class T>
ojson list_json(std::vector<T> const& items) {
    ojson out = ojson::array();
    for (auto const& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace

nlohmann::json MemoryItem::to_value(MemoryItem const& item) {
    return nlohmann::json{{"id", item.id}, {"text", item.text}, {"source", item.source}, {"createdAt", item.created_at}};
}

nlohmann::json ProjectTask::to_value(ProjectTask const& task) {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = task.id;
    out["title"] = task.title;
    out["done"] = task.done;
    out["priority"] = task.priority;
    out["due"] = task.due ? nlohmann::json(*task.due) : nlohmann::json(nullptr);
    out["createdAt"] = task.created_at;
    out["doneAt"] = task.done_at ? nlohmann::json(*task.done_at) : nlohmann::json(nullptr);
    return out;
}

Result<std::string> ProjectTask::parse_priority(std::string_view text) {
    std::string value = unicode::trim(text);
    for (auto& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (value == "low" || value == "normal" || value == "high") return value;
    return AppError::message("priority must be low, normal or high.");
}

QuickAction QuickAction::create(std::string_view label, std::string_view kind, std::string_view value) {
    return QuickAction{uuid_v4(), std::string(label), std::string(kind), std::string(value)};
}

void Project::normalize(Project& p) {
    using namespace chat;
    p.glyph = unicode::take(unicode::trim(p.glyph), limits::glyph);
    if (p.glyph.empty()) p.glyph = default_glyph(p.name);
    p.status = unicode::trim(p.status);
    for (auto& c : p.status)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    p.description = unicode::take(unicode::trim(p.description), limits::description);
    for (auto& t : p.tasks) {
        if (unicode::is_blank(t.id)) t.id = uuid_v4();
        if (t.priority != "normal" && t.priority != "high" && t.priority != "low") t.priority = "normal";
        if (t.created_at.empty()) t.created_at = time_text::now_rfc3339();
        if (t.done) {
            if (!t.done_at) t.done_at = time_text::now_rfc3339();
        } else {
            t.done_at.reset();
        }
    }
    for (auto& m : p.memory) {
        if (unicode::is_blank(m.id)) m.id = uuid_v4();
        if (m.source != "mivor") m.source = "user";
        if (m.created_at.empty()) m.created_at = time_text::now_rfc3339();
    }
    for (auto& q : p.quick_actions)
        if (unicode::is_blank(q.id)) q.id = uuid_v4();
    for (auto& l : p.links)
        if (unicode::is_blank(l.id)) l.id = uuid_v4();
}

ojson to_json(Project const& p) {
    ojson out = ojson::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["glyph"] = p.glyph;
    out["color"] = p.color;
    out["description"] = p.description;
    out["status"] = p.status;
    out["folder"] = nullable(p.folder);
    out["links"] = list_json(p.links);
    out["notes"] = p.notes;
    out["memory"] = list_json(p.memory);
    out["tasks"] = list_json(p.tasks);
    out["quickActions"] = list_json(p.quick_actions);
    out["createdAt"] = p.created_at;
    out["updatedAt"] = p.updated_at;
    out["kind"] = nullable(p.kind);
    return out;
}

ojson to_json(std::vector<Project> const& projects) { return list_json(projects); }

Result<Project> read_project(Node const& node) {
    auto f = TRY(Fields::open(node, "struct Project"));
    Project p;
    p.id = TRY(f.text("id"));
    p.name = TRY(f.text("name"));
    p.glyph = TRY(f.text("glyph"));
    p.color = TRY(f.text("color"));
    p.description = TRY(f.text("description"));
    p.status = TRY(f.text("status"));
    p.folder = TRY(f.optional_text("folder"));
    p.links = TRY(f.list<ProjectLink>("links", chat::jdoc::Presence::DefaultEmpty, read_link));
    p.notes = TRY(f.text_or("notes", ""));
    p.memory = TRY(f.list<MemoryItem>("memory", chat::jdoc::Presence::DefaultEmpty, read_memory));
    p.tasks = TRY(f.list<ProjectTask>("tasks", chat::jdoc::Presence::DefaultEmpty, read_task));
    p.quick_actions = TRY(f.list<QuickAction>("quickActions", chat::jdoc::Presence::DefaultEmpty, read_action));
    p.created_at = TRY(f.text("createdAt"));
    p.updated_at = TRY(f.text("updatedAt"));
    p.kind = TRY(f.optional_text("kind"));
    return p;
}

Result<Project> read_project(nlohmann::json const& value) { return read_project(json_doc::from_json(value)); }

Result<std::vector<Project>> parse_file(std::string_view text) {
    auto node = TRY(chat::jdoc::parse(text));
    if (node.kind != Node::Kind::Array) return chat::jdoc::invalid_type(node, "a sequence");
    std::vector<Project> out;
    out.reserve(node.items.size());
    for (auto const& item : node.items) out.push_back(TRY(read_project(item)));
    return out;
}

std::string render_file(std::vector<Project> const& projects) {
    return to_json(projects).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvo::projects
