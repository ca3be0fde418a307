// The JSON lists of the lab's missions, sessions, events and agents that the list and detail commands answer
// with; the store's own records are written by lab/store/record_values.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/home/events.h"
#include "lab/home/roster.h"
#include "lab/store/missions.h"
#include "lab/store/record_values.h"
#include "lab/store/sessions.h"

namespace orvo::lab::commands {

void write_missions(std::vector<store::Mission> const& missions, std::string& out);
void write_sessions(std::vector<store::LabSession> const& sessions, std::string& out);
void write_events(std::vector<events::LabEvent> const& list, std::string& out);
void write_agent_list(std::vector<registry::AgentInfo> const& agents, std::string& out);

}  // namespace orvo::lab::commands
