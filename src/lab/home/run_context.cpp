/*
 * Stamps an activity event with the identity of the run behind a tool call and passes it on to be
 * recorded, overwriting whatever the handler put in those fields.
 */
#include "lab/home/run_context.h"

#include "common/unicode.h"
#include "lab/home/events.h"

namespace orvo::lab {

std::optional<events::LabEvent> record_run_event(LabToolCall const& call, events::NewEvent event) {
    auto present = [](std::string const& id) -> std::optional<std::string> {
        auto trimmed = unicode::trim(id);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    };
    event.session_id = present(call.run->session_id);
    event.task_id = present(call.run->task_id);
    // Copied unchanged, unlike the two ids above.
    event.agent_id = call.run->agent_id;
    return events::record(*call.app, std::move(event));
}

}  // namespace orvo::lab
