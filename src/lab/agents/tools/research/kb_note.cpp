/*
 * Stores one knowledge-base entry for an agent's run and announces it. The arguments are parsed
 * first, so a malformed call is refused before the lab is looked up; the checks that need the
 * store, and the insert itself, then run in one lambda that yields the entry or a refusal. The run
 * event and the change notice follow only a successful insert, so a refused call leaves neither
 * behind.
 */
#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/research/research.h"
#include "lab/store/ids.h"
#include "lab/store/kb.h"

namespace orvo::lab::tools::research {

using nlohmann::json;

namespace {

// These kinds parse as valid names, but kb_note turns them down: a call with kind Decision is
// refused before anything is inserted.
bool written_by_the_lab(store::KbKind kind) {
    using store::KbKind;
    return kind == KbKind::Rejection || kind == KbKind::Decision || kind == KbKind::Summary || kind == KbKind::Report;
}

}  // namespace

ToolAnswer kb_note(LabToolCall const& call) {
    auto const& args = call.args;
    auto kind = rules::required_enum_arg<store::KbKind>(args, "kind", store::kb_kind_names);
    if (!kind)
        return std::move(kind).release_error();
    auto title = rules::required_str_arg(args, note_title.name, note_title.max);
    if (!title)
        return std::move(title).release_error();
    auto body = rules::required_str_arg(args, note_body.name, note_body.max);
    if (!body)
        return std::move(body).release_error();
    auto refs = store::parse_refs_argument(args);
    if (refs.refusal)
        return Refusal{*refs.refusal};

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto entry = [&]() -> Checked<store::KbEntry> {
        // The handle lives only inside the lambda, so it is gone by the time the event is
        // recorded.
        auto store = who->lab->store();
        auto task = run_task(*store, *call.run);
        if (!task)
            return std::move(task).release_error();
        if (written_by_the_lab(*kind))
            return Refusal{fmt::format(
                "Agents write discovery, error, lesson or note entries; \"{}\" entries are created by the lab itself.",
                store::kind_text(*kind))};
        if (auto refused = store::check_refs_exist(*store, refs.refs))
            return Refusal{*refused};
        if (auto refused = store::check_cited_ids(*store, {*title, *body}))
            return Refusal{*refused};
        store::NewKbEntry row;
        row.title = *title;
        row.body = *body;
        row.session_id = run_session(*call.run);
        // run_task can succeed without a task in it; the entry then carries no task id.
        if (*task)
            row.task_id = (*task)->id;
        row.agent_id = call.run->agent_id;
        if (!refs.refs.empty())
            row.refs = refs.refs;
        row.kind = *kind;
        return as_checked(store::insert_kb_entry(*store, std::move(row)));
    }();
    if (!entry)
        return std::move(entry).release_error();

    // Built from the entry the insert returned, not from the arguments.
    auto event = events::NewEvent::of(
        "kb_note", fmt::format("{} · {}: {}", call.run->agent_id, store::kind_text(entry->kind), entry->title));
    if (!refs.refs.empty())
        event.refs = refs.refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Kb, entry->id);
    return LabToolReply{json{{"kbId", entry->id}, {"kind", store::kind_text(entry->kind)}}, entry->id, refs.refs};
}

}  // namespace orvo::lab::tools::research
