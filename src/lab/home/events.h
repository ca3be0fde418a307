// The lab's events to the UI (`lab://changed`, `lab://event`, `lab://data`, `lab://runtime`) and
// `record`, the one path by which lab parts add a size-limited entry to the activity log and announce it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/home/research_runtime.h"
#include "lab/store/events.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lab::events {

inline constexpr std::string_view log_target = "mivor_lib::lab::events";
inline constexpr char const* changed_event = "lab://changed";
inline constexpr char const* event_event = "lab://event";
inline constexpr char const* data_event = "lab://data";
inline constexpr char const* runtime_event = "lab://runtime";

// Longest title kept, in characters; a longer one ends in "…" at this length.
inline constexpr std::size_t max_title_chars = 300;
// Largest detail kept, in bytes of its compact JSON; a larger one is replaced by a summary.
inline constexpr std::size_t max_detail_bytes = 16384;
// Characters of the JSON text that such a summary keeps.
inline constexpr std::size_t preview_chars = 2000;

enum class ChangeKind { Hypotheses, Strategies, Backtests, Kb, Experiments, Tasks, Data, Settings };
inline constexpr std::string_view change_kind_names[] = {"hypotheses",  "strategies", "backtests", "kb",
                                                         "experiments", "tasks",      "data",      "settings"};

// An object becomes the detail, null removes it, any other value is wrapped as {"value": v}.
NewEvent with_detail(NewEvent event, nlohmann::json value);

// Builder steps: each sets one field of the event to a copy of the value.
NewEvent with_session(NewEvent event, std::string_view session_id);
NewEvent with_task(NewEvent event, std::string_view task_id);
NewEvent with_agent(NewEvent event, std::string_view agent_id);
// Refs without any id leave the event without refs.
NewEvent with_refs(NewEvent event, Refs const& refs);
NewEvent with_level(NewEvent event, EventLevel level);
// An info event of one session, every other optional field empty.
NewEvent for_session(std::string kind, std::string title, std::string_view session_id);

NewEvent bound_event(NewEvent event);

nlohmann::ordered_json write_event(LabEvent const& event);
// The object of the present ids, in the fixed order; {} when none is present.
nlohmann::ordered_json refs_value(Refs const& refs);

// Broadcasts to every window; a failure is logged and returned.
Result<void> emit_payload(App& app, std::string_view event, nlohmann::ordered_json const& payload);

void emit_changed(App& app, ChangeKind kind, std::optional<std::string> id);
Result<void> emit_event(App& app, LabEvent const& event);
// Bounds, stores and announces the entry; none (logged) when the lab is not running or the store refuses it.
std::optional<LabEvent> record(App& app, NewEvent event);

struct ConnectorStatus {
    std::string id;
    std::string name;
    std::string state;
    bool configured = false;
    std::string detail;
    std::optional<std::string> plan;
    std::optional<std::string> limits;
    std::optional<std::string> lastSyncAt;
    std::optional<std::string> docsUrl;
};

struct DatasetStatus {
    std::string key;
    std::string source;
    std::string kind;
    std::optional<std::string> symbol;
    std::int64_t rows = 0;
    std::optional<std::string> first;
    std::optional<std::string> last;
    std::optional<std::string> version;
    std::optional<std::string> updatedAt;
    bool pointInTime = false;
    std::optional<std::string> notes;
};

struct LabDataStatus {
    std::vector<ConnectorStatus> connectors;
    std::vector<DatasetStatus> datasets;
    bool runtimeReady = false;
    std::optional<std::string> message;
};

nlohmann::ordered_json write_data_status(LabDataStatus const& status);
void emit_data_status(App& app, LabDataStatus const& status);
// Refreshes the worker counts, stores the status as the runtime's current one and sends it.
runtime::RuntimeStatus emit_runtime(App& app, runtime::RuntimeStatus status);

}  // namespace orvo::lab::events
