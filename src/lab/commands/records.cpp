/*
 * Each writer pairs a list with the function that renders one element and lets store::write_list
 * append the JSON to the caller's string, so text already in it stays in place.
 */
#include "lab/commands/records.h"

#include "lab/store/session_record.h"

namespace orvo::lab::commands {

void write_missions(std::vector<store::Mission> const& missions, std::string& out) {
    store::write_list(missions, store::mission_value, out);
}

void write_sessions(std::vector<store::LabSession> const& sessions, std::string& out) {
    store::write_list(sessions, store::write_session, out);
}

void write_events(std::vector<events::LabEvent> const& list, std::string& out) {
    store::write_list(list, events::write_event, out);
}

void write_agent_list(std::vector<registry::AgentInfo> const& agents, std::string& out) {
    store::write_list(agents, registry::write_agent, out);
}

}  // namespace orvo::lab::commands
