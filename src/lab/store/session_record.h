// The research session as the UI receives it: one `LabSession` as a JSON object with its keys in a fixed
// order (the cycle's `lab://session`, the session list and detail, the session commands).
#pragma once

#include <nlohmann/json.hpp>

#include "lab/store/sessions.h"

namespace orvo::lab::store {

// The whole record; absent times, waits and texts as null, a cost that is not finite as null.
nlohmann::ordered_json write_session(LabSession const& session);
// "claudeMode": "apiKey" or "subscription".
void write_claude_mode(nlohmann::ordered_json& object, SessionClaudeMode mode);
// "counters" and "usage", each an object with its keys in the record's order.
void write_counters(nlohmann::ordered_json& object, SessionCounts const& counters);
void write_usage(nlohmann::ordered_json& object, SessionUsage const& usage);

}  // namespace orvo::lab::store
