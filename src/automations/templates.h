// The five ready-made automations: offered as templates, and the first two stored, switched off, on a
// first start.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "automations/model.h"

namespace orvo::automations {

// A template: id "template:{id}", switched off, no runs, `template` the template id, stamped with `now`.
Automation template_automation(std::string const& template_id, std::string name, std::string description,
                               Trigger trigger, std::vector<Action> actions, std::chrono::system_clock::time_point now);
Automation morning_alarm_template(std::chrono::system_clock::time_point now);
// morning-alarm, startup-email-briefing, daily-project-digest, focus-break, evening-wind-down.
std::vector<Automation> templates(std::chrono::system_clock::time_point now);
// The first-run list: the morning alarm and the start-up e-mail briefing with fresh ids.
std::vector<Automation> default_automations(std::chrono::system_clock::time_point now);

}  // namespace orvo::automations
