// The activity log in `events`: the event records, appending one event and reading it back, the row
// mapper, the highest id, and the reader of the stored Refs JSON shared with tasks and the knowledge base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lab/store/refs.h"
#include "lab/store/store.h"

namespace orvo::lab::events {

enum class EventLevel { Info, Success, Warning, Error };
inline constexpr std::string_view event_level_names[] = {"info", "success", "warning", "error"};
inline std::string_view level_text(EventLevel level) { return event_level_names[static_cast<int>(level)]; }

// An activity-log entry before it is stored.
struct NewEvent {
    std::string kind;
    std::string title;
    std::optional<std::string> ts;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    std::optional<std::string> agent_id;
    EventLevel level = EventLevel::Info;
    std::optional<nlohmann::json> detail;  // a JSON object
    std::optional<Refs> refs;

    static NewEvent of(std::string kind, std::string title) {
        NewEvent event;
        event.kind = std::move(kind);
        event.title = std::move(title);
        return event;
    }
};

// One stored event.
struct LabEvent {
    std::int64_t id = 0;
    std::string ts;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    std::optional<std::string> agent_id;
    std::string kind;
    EventLevel level = EventLevel::Info;
    std::string title;
    std::optional<nlohmann::json> detail;
    std::optional<Refs> refs;
};

}  // namespace orvo::lab::events

namespace orvo::lab::store {

StoreResult<events::LabEvent> insert_event(LabStore& store, events::NewEvent event);
StoreResult<events::LabEvent> map_event_row(Statement const& row);
// Replaces the detail of a stored event; false when no such event exists.
StoreResult<bool> replace_event_detail(LabStore& store, std::int64_t id, nlohmann::json const& detail);
StoreResult<std::int64_t> max_event_id(LabStore& store);
StoreResult<events::EventLevel> decode_event_level_column(Statement const& row);

// Reads a whole text as one Refs object: unknown keys skipped, known ones a string or null, no key twice,
// nothing but white space after it. The error is the reader's message.
struct RefsParse {
    std::optional<Refs> refs;
    std::string message;
};
RefsParse refs_from_json(std::string_view text);
// The `refs` column: NULL gives none.
StoreResult<std::optional<Refs>> decode_optional_refs_column(Statement const& row);
// The NOT NULL `refs` column of tasks.
StoreResult<Refs> decode_refs_column(Statement const& row);

}  // namespace orvo::lab::store
