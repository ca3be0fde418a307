// The appended system prompt of a chat session: who the assistant is and serves, the time, its manners, its
// enabled capabilities, how to drive the computer, and the conversation's project; and the local-time texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "approvals/devices.h"
#include "common/time_text.h"
#include "projects/records.h"
#include "settings/types.h"
#include "system/monitors.h"

namespace orvo {
class App;
}

namespace orvo::chat::engine::session {

using time_text::LocalTimeText;
LocalTimeText local_time_text();

// What the prompt says about the machine; gathered separately so that the text itself is pure.
struct PromptFacts {
    LocalTimeText time;
    std::vector<system::MonitorDesc> monitors;  // empty when they could not be listed
    std::vector<approvals::PairedDevice> paired;  // empty when remote control is not running
};
PromptFacts gather_prompt_facts(App& app);

std::string build_system_prompt(Settings const& settings, std::optional<projects::Project> const& project,
                                std::optional<std::string> const& request, PromptFacts const& facts);
std::string build_system_prompt(App& app, Settings const& settings, std::optional<projects::Project> const& project,
                                std::optional<std::string> const& request);

}  // namespace orvo::chat::engine::session
