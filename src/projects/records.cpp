/*
 * Converts projects to JSON and back through one table per record type, and cleans the fields of
 * an edited project. A table pairs JSON keys with struct members, so reading and writing share one
 * description and a new field needs its line there. The project table builds on those of the
 * sub-records. Normalizing is a separate step that neither reading nor writing calls.
 */
#include "projects/records.h"

#include "common/time_text.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "projects/limits.h"

namespace orvo::projects {
namespace {

using chat::store::jdoc::Node;
using chat::store::jdoc::wording;
using json_record::Codec;
using json_record::member;
using json_record::Need;
using json_record::Table;
using ojson = nlohmann::ordered_json;

// Namespace-scope objects in one file are initialised top to bottom, so this codec has to stay
// above optional_text, which is built from it.
Codec<std::string> const text = json_record::text();
Codec<std::optional<std::string>> const optional_text = json_record::optional(text);

Table<ProjectLink> const& link_table() {
    using L = ProjectLink;
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid; the other tables work the same way.
    static Table<L> const table{"struct ProjectLink", wording,
                                {member("id", &L::id, text, Need::Required),
                                 member("label", &L::label, text, Need::Required),
                                 member("url", &L::url, text, Need::Required)}};
    return table;
}

Table<MemoryItem> const& memory_table() {
    using M = MemoryItem;
    static Table<M> const table{"struct MemoryItem", wording,
                                {member("id", &M::id, text, Need::Required),
                                 member("text", &M::text, text, Need::Required),
                                 member("source", &M::source, text, Need::Required),
                                 member("createdAt", &M::created_at, text, Need::Required)}};
    return table;
}

Table<ProjectTask> const& task_table() {
    using T = ProjectTask;
    static Table<T> const table{"struct ProjectTask", wording,
                                {member("id", &T::id, text, Need::Required),
                                 member("title", &T::title, text, Need::Required),
                                 member("done", &T::done, json_record::boolean(), Need::Required),
                                 member("priority", &T::priority, text, Need::Required),
                                 member("due", &T::due, optional_text),
                                 member("createdAt", &T::created_at, text, Need::Required),
                                 member("doneAt", &T::done_at, optional_text)}};
    return table;
}

Table<QuickAction> const& action_table() {
    using Q = QuickAction;
    static Table<Q> const table{"struct QuickAction", wording,
                                {member("id", &Q::id, text, Need::Required),
                                 member("label", &Q::label, text, Need::Required),
                                 member("kind", &Q::kind, text, Need::Required),
                                 member("value", &Q::value, text, Need::Required)}};
    return table;
}

template <class T>
Codec<std::vector<T>> list_of(Table<T> const& (*table)()) {
    return json_record::list(json_record::record(table));
}

Table<Project> const& project_table() {
    using P = Project;
    // folder, links, notes, memory, tasks, quickActions and kind are not marked Required; the
    // other keys are. Keys are camelCase where members use underscores, so quickActions fills
    // quick_actions.
    static Table<P> const table{"struct Project", wording,
                                {member("id", &P::id, text, Need::Required),
                                 member("name", &P::name, text, Need::Required),
                                 member("glyph", &P::glyph, text, Need::Required),
                                 member("color", &P::color, text, Need::Required),
                                 member("description", &P::description, text, Need::Required),
                                 member("status", &P::status, text, Need::Required),
                                 member("folder", &P::folder, optional_text),
                                 member("links", &P::links, list_of(link_table)),
                                 member("notes", &P::notes, text),
                                 member("memory", &P::memory, list_of(memory_table)),
                                 member("tasks", &P::tasks, list_of(task_table)),
                                 member("quickActions", &P::quick_actions, list_of(action_table)),
                                 member("createdAt", &P::created_at, text, Need::Required),
                                 member("updatedAt", &P::updated_at, text, Need::Required),
                                 member("kind", &P::kind, optional_text)}};
    return table;
}

Codec<std::vector<Project>> const projects_file = list_of(project_table);

}  // namespace

nlohmann::json MemoryItem::to_value(MemoryItem const& item) {
    // Plain nlohmann::json keeps object keys sorted, so the conversion drops the table's order:
    // createdAt comes first and text last.
    return nlohmann::json(json_record::write(item, memory_table()));
}

nlohmann::json ProjectTask::to_value(ProjectTask const& task) {
    return nlohmann::json(json_record::write(task, task_table()));
}

Result<std::string> ProjectTask::parse_priority(std::string_view text) {
    std::string value = unicode::trim(text);
    // Folds ASCII letters only, which is enough for the three accepted words: " High " gives
    // "high", while "urgent" or an empty text reaches the error.
    for (auto& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (value == "low" || value == "normal" || value == "high") return value;
    return AppError::message("priority must be low, normal or high.");
}

QuickAction QuickAction::create(std::string_view label, std::string_view kind, std::string_view value) {
    return QuickAction{uuid_v4(), std::string(label), std::string(kind), std::string(value)};
}

std::string default_glyph(std::string_view name) {
    // Signs and spaces before the first letter or digit are skipped: "#7 plan" gives "7", and "!!"
    // falls through to the bullet.
    for (char32_t c : unicode::decode(name))
        if (unicode::is_alphanumeric(c)) return unicode::upper_full(c);
    return "\u2022";
}

// Works in place and leaves name, color, folder, notes, kind and the project's own id and times
// alone. Blank sub-record ids are replaced; duplicates are not looked for.
void Project::normalize(Project& p) {
    p.glyph = unicode::take(unicode::trim(p.glyph), limits::glyph);
    // Comes after trimming, so a glyph of nothing but white space also falls back to the one made
    // from the name.
    if (p.glyph.empty()) p.glyph = default_glyph(p.name);
    p.status = unicode::trim(p.status);
    for (auto& c : p.status)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Trimming first keeps leading white space from using up the length limit.
    p.description = unicode::take(unicode::trim(p.description), limits::description);
    for (auto& t : p.tasks) {
        if (unicode::is_blank(t.id)) t.id = uuid_v4();
        // The match is exact: "High" is not folded as in parse_priority and becomes "normal".
        if (t.priority != "normal" && t.priority != "high" && t.priority != "low") t.priority = "normal";
        if (t.created_at.empty()) t.created_at = time_text::now_rfc3339();
        // Keeps done and done_at in step: a finished task without a time gets the present one, an
        // existing time survives later edits, and reopening the task clears it.
        if (t.done) {
            if (!t.done_at) t.done_at = time_text::now_rfc3339();
        } else {
            t.done_at.reset();
        }
    }
    for (auto& m : p.memory) {
        if (unicode::is_blank(m.id)) m.id = uuid_v4();
        // Two sources remain after this: "mivor" stays, and anything else, an empty text included,
        // turns into "user".
        if (m.source != "mivor") m.source = "user";
        if (m.created_at.empty()) m.created_at = time_text::now_rfc3339();
    }
    for (auto& q : p.quick_actions)
        if (unicode::is_blank(q.id)) q.id = uuid_v4();
    for (auto& l : p.links)
        if (unicode::is_blank(l.id)) l.id = uuid_v4();
}

ojson to_json(Project const& p) { return json_record::write(p, project_table()); }

ojson to_json(std::vector<Project> const& projects) { return projects_file.write(projects); }

Result<Project> read_project(Node const& node) { return json_record::read(node, project_table()); }

Result<Project> read_project(nlohmann::json const& value) { return read_project(json_doc::from_json(value)); }

Result<std::vector<Project>> parse_file(std::string_view text) {
    auto node = TRY(chat::store::jdoc::parse(text));
    return projects_file.read(node, wording);
}

std::string render_file(std::vector<Project> const& projects) {
    // With the replace handler, invalid UTF-8 in a text is written as U+FFFD; the default strict
    // handler would throw instead.
    return to_json(projects).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvo::projects
