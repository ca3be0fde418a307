/*
 * Produces the final text of a brief by filling a Markdown template with named values.
 * brief_values collects the values from the session, task, agent and mission; brief_templates
 * supplies the owner's templates, and fill_brief picks one by task kind, or the generic one, and
 * hands it to fill_template. Problems with the template file or the mission are logged or written
 * into the text, so a brief still comes out. Only objections_table can return a store error. The
 * one state shared between calls is the process-wide template cache.
 */
#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/orchestrator/digest/digest.h"
#include "lab/store/debate.h"
#include "lab/store/missions.h"
#include "storage/write_atomic.h"

namespace orvo::lab::orchestrator::digest {

using store::StoreResult;

// Each placeholder here must match a key set in brief_values, or the brief shows "none" in its
// place. The extern declaration in the header gives this constant external linkage, so the header
// has to stay included.
std::string_view const generic_template =
    "### Task: {{task_title}}\n- Kind: {{kind}} · cycle {{cycle}}\n- Agent: {{agent}} · created by {{delegated_by}}\n"
    "- Session: {{session}}\n- Time left: {{time_left}}\n- Tool budget: {{tool_budget}} calls (`lab_finish_task` always "
    "remains available)\n- Refs: {{refs}}\n\n### Mission\n{{mission}}\n\n### Instructions\n{{instructions}}\n\n"
    "### Context\n{{digest}}\n\n### Objections\n{{objections}}\n\n### Procedure\n1. `lab_context`.\n2. Do the task with "
    "your lab tools, following the charter and your role.\n3. `lab_finish_task` with your result, the record ids and "
    "the limitations.";

namespace {

// The views point into the given text, which must outlive them. The result has at least one line:
// an empty text gives one empty line, and "a\n" gives "a" and an empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The initial brief of a mission definition, its headings moved below the brief's own.
std::string initial_brief(std::string_view text) {
    std::string normal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the carriage return of a CRLF pair is dropped; one standing alone stays in the
        // text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normal += text[i];
    }
    std::string out;
    bool first = true;
    for (auto line : lines_of(unicode::trim_view(normal))) {
        if (!first) out += "\n";
        first = false;
        // A whole run of "#" is replaced by exactly three, so "# Goal" and "##### Goal" both
        // become "### Goal" and differences in level are lost.
        if (!line.empty() && line.front() == '#') {
            // A line made of "#" alone has no other character to find, and the search returns
            // npos. The min then removes the whole line, since removing more than its length would
            // be undefined.
            line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
            out += "###";
        }
        out += line;
    }
    return unicode::trim(out);
}

// The caller builds a plain map and has no way to pass on an error, so a mission that cannot be
// loaded becomes its id with a short note.
std::string mission_value(store::LabStore& store, SessionRow const& session, store::LabTask const& task) {
    auto const& mission_id = session.session.mission_id;
    auto detail = store::get_mission(store, mission_id);
    if (!detail) return fmt::format("{} (the mission definition could not be loaded)", mission_id);
    auto const& m = detail->mission;
    std::string markets;
    for (auto const& market : m.markets) markets += (markets.empty() ? "" : ", ") + market;
    auto out = fmt::format("{} ({})\nObjective: {}\nMarkets: {}\nHoldout start: {}\n", m.name, m.id,
                           unicode::is_blank(m.objective) ? std::string("none") : m.objective,
                           markets.empty() ? std::string("none") : markets,
                           m.holdout_start ? fmt::format("{} (frozen; never moves)", *m.holdout_start)
                                           : std::string("not frozen yet — it is frozen at the first successful price "
                                                         "sync (the last 25 % of the common history)"));
    if (!m.objectives.empty()) {
        out += "Objectives:\n";
        for (std::size_t i = 0; i < m.objectives.size(); ++i) out += fmt::format("{}. {}\n", i + 1, m.objectives[i]);
    }
    // The initial brief is meant for the start of a session: it is added only to plan tasks in a
    // cycle below 2. The string check must stay ahead of get, which throws for other JSON types.
    if (task.kind == store::TaskKind::Plan && session.session.cycle < 2 && detail->definition.is_object()) {
        auto brief = detail->definition.find("initialBrief");
        if (brief != detail->definition.end() && brief->is_string() && !unicode::is_blank(brief->get<std::string>()))
            out += "\n#### Initial brief\n" + initial_brief(brief->get<std::string>()) + "\n";
    }
    return unicode::trim_end(out);
}

// These are the kinds whose brief carries the objections; every other kind gets "none" from
// objections_table.
bool is_review_kind(store::TaskKind kind) {
    return kind == store::TaskKind::Critique || kind == store::TaskKind::Revision ||
           kind == store::TaskKind::DeptReview || kind == store::TaskKind::ChiefReview;
}

// The cut to 400 characters comes before the escaping, so it cannot part a backslash from its "|".
// The cell may therefore end up longer than 400. An empty text stays empty here, unlike in
// table_cell.
std::string escaped_cell(std::string_view text) {
    std::string out;
    for (char c : compact(text, 400)) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Sets the same thirteen keys on each call, using a word such as "none" where a text is blank, so
// a heading in the template is not left with nothing below it. A new placeholder needs its key
// here.
BriefValues brief_values(store::LabStore& store, SessionRow const& session, store::LabTask const& task,
                         registry::AgentDefinition const& agent, std::string const& context,
                         std::string const& objections, std::uint64_t wall_time_secs, std::uint32_t tool_budget) {
    auto const& s = session.session;
    // A session without a deadline, or with one that cannot be read, counts as having 0 seconds
    // left.
    auto left = s.deadline_at ? seconds_until(store, *s.deadline_at).value_or(0) : 0;
    auto refs = events::write_refs(task.refs);
    BriefValues values;
    values["mission"] = mission_value(store, session, task);
    values["session"] = fmt::format("{} · {} · {} ({}) · started {} · deadline {} · status {}", s.id, s.name,
                                    store::session_length_names[static_cast<int>(s.duration)],
                                    core::human_duration(s.duration_secs), s.started_at.value_or("—"),
                                    s.deadline_at.value_or("—"), store::status_text(s.status));
    values["agent"] = fmt::format("{} ({}) {}", agent.id, agent.code, agent.title);
    values["task_title"] = task.title;
    values["instructions"] = unicode::is_blank(task.instructions) ? std::string("none") : task.instructions;
    values["delegated_by"] = task.created_by.value_or("orchestrator");
    values["digest"] = unicode::is_blank(context) ? std::string("none") : context;
    // When the references cannot be written as text, the brief shows an empty JSON object.
    values["refs"] = refs ? *refs : std::string("{}");
    values["objections"] = unicode::is_blank(objections) ? std::string("none") : objections;
    values["time_left"] = fmt::format("{} left in session; this task {}", core::human_duration(left),
                                      core::human_duration(static_cast<std::int64_t>(wall_time_secs)));
    values["tool_budget"] = std::to_string(tool_budget);
    values["cycle"] = std::to_string(task.cycle);
    values["kind"] = std::string(store::kind_text(task.kind));
    return values;
}

StoreResult<std::string> objections_table(store::LabStore& store, store::LabTask const& task) {
    // Both conditions are needed: a review task that names no hypothesis has nothing to look up,
    // and the id is dereferenced on the next line.
    if (!is_review_kind(task.kind) || !task.refs.hypothesis_id) return std::string("none");
    auto objections = TRY(store::objections_for_hypothesis(store, *task.refs.hypothesis_id));
    // A revision is about what is still open, so open objections move to the front while both
    // groups keep their order: resolved A, open B, resolved C, open D becomes B, D, A, C. Other
    // review kinds keep the store's order.
    if (task.kind == store::TaskKind::Revision)
        std::stable_partition(objections.begin(), objections.end(),
                              [](store::Objection const& o) { return o.status == store::ObjectionStatus::Open; });
    if (objections.empty()) return std::string("none");
    std::string out = "| id | severity | category | status | objection | author response | critic note |\n"
                      "|---|---|---|---|---|---|---|\n";
    for (auto const& o : objections)
        out += fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", o.id, store::severity_text(o.severity),
                           escaped_cell(o.category), store::status_text(o.status), escaped_cell(o.text),
                           escaped_cell(o.author_response.value_or("—")), escaped_cell(o.resolution_note.value_or("—")));
    return unicode::trim_end(out);
}

// Text before the first valid header is dropped. When a name occurs twice the later section wins,
// and a header with nothing below it still makes an entry, with empty text.
TemplateMap parse_templates(std::string_view text) {
    std::string normal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normal += text[i];
    }
    TemplateMap map;
    std::optional<std::string> name;
    std::vector<std::string_view> section;
    // Files the lines gathered so far under the current name. Before the first header there is no
    // name, and the call does nothing.
    auto close = [&] {
        if (!name) return;
        std::string joined;
        for (std::size_t i = 0; i < section.size(); ++i) joined += (i ? "\n" : "") + std::string(section[i]);
        map[*name] = unicode::trim(joined);
    };
    constexpr std::string_view header = "## template: ";
    for (auto line : lines_of(normal)) {
        auto bare = unicode::trim_end(line);
        // The header text is 13 characters with its final blank. A header without a name loses
        // that blank in the trimming, so it no longer matches and counts as ordinary text.
        if (bare.size() >= 13 && bare.starts_with(header)) {
            auto rest = unicode::trim(std::string_view(bare).substr(header.size()));
            // Names consist of a to z and "_" only. A line such as "## template: Plan" is
            // therefore no header and stays in the section it stands in.
            if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) {
                // The previous section must be filed before the name changes, or its text would
                // land under the new one.
                close();
                name = rest;
                section.clear();
                continue;
            }
        }
        if (name) section.push_back(line);
    }
    // No header follows the last section, so it has to be filed here.
    close();
    return map;
}

// Works in a single pass from left to right. Inserted values are not searched again, so a "{{"
// inside a task title or a dossier reaches the brief unchanged.
std::string fill_template(std::string_view text, BriefValues const& values) {
    std::string out;
    out.reserve(text.size() + 4096);
    while (true) {
        auto open = text.find("{{");
        if (open == std::string_view::npos) break;
        out += text.substr(0, open);
        auto end = text.find("}}", open + 2);
        // With no closing braces left, the rest of the text, from the open "{{" on, is added as it
        // stands after the loop.
        if (end == std::string_view::npos) {
            text = text.substr(open);
            break;
        }
        // Blanks inside the braces do not count: "{{ kind }}" and "{{kind}}" name the same value.
        auto name = unicode::trim_view(text.substr(open + 2, end - open - 2));
        if (auto value = values.find(name); value != values.end()) out += value->second;
        else {
            log::warn(log_target, "brief template placeholder {{{{{}}}}} has no value", name);
            out += "none";
        }
        text = text.substr(end + 2);
    }
    out += text;
    return out;
}

std::string fill_brief(TemplateMap const& templates, store::TaskKind kind, BriefValues const& values) {
    auto name = store::kind_text(kind);
    // The lookup uses the text of the kind, so a section in the owner's file must be named exactly
    // as kind_text writes it.
    if (auto found = templates.find(name); found != templates.end()) return fill_template(found->second, values);
    log::warn(log_target, "no brief template for task kind {}; using the generic brief", name);
    return fill_template(generic_template, values);
}

namespace {

// Never fails towards the cache. A missing folder, an unreadable file or invalid UTF-8 is logged
// and gives an empty map, which makes fill_brief use the generic template for each kind.
std::shared_ptr<TemplateMap const> load_templates(std::optional<std::filesystem::path> const& prompts) {
    auto map = std::make_shared<TemplateMap>();
    if (!prompts) {
        log::error(log_target, "the lab prompts folder was not found; using generic briefs");
        return map;
    }
    auto path = *prompts / "brief-templates.md";
    auto bytes = storage::read_all(path);
    if (!bytes) log::error(log_target, "could not read {}: {}; using generic briefs", path.string(), bytes.error().text());
    else if (!unicode::is_valid_utf8(*bytes))
        log::error(log_target, "could not read {}: {}; using generic briefs", path.string(), "the file is not valid UTF-8 text");
    else *map = parse_templates(*bytes);
    return map;
}

}  // namespace

TemplateCache::TemplateCache(std::shared_ptr<orvo::core::Clock> clock) : FolderCache(std::move(clock), load_templates) {}

std::shared_ptr<TemplateMap const> brief_templates(CycleEnv const& env) {
    if (env.brief_templates) return env.brief_templates;
    // Built on the first call that needs it, and C++ makes that first construction safe between
    // threads. An env that carries its own templates does not touch it.
    static TemplateCache cache(orvo::core::make_system_clock());
    return cache.read(env.paths ? env.paths->prompts : std::nullopt);
}

}  // namespace orvo::lab::orchestrator::digest
