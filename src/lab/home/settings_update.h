// The lab settings update: a partial record from the UI, checked field by field and merged into the
// current settings; a real change is stored, logged as a lab event and announced.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lab/home/settings.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lab::settings {

struct LabSettingsPatch {
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::map<std::string, AgentOverride>> agentOverrides;
    std::optional<std::int64_t> maxParallelAgents;
    std::optional<std::int64_t> maxParallelCompute;
    std::optional<std::int64_t> maxTasksPerCycle;
    std::optional<bool> allowWeb;
    std::optional<bool> allowCustomCode;
    std::optional<bool> allowApiMode;
    std::optional<bool> autoResume;
    std::optional<bool> massiveMcpForAgents;
    std::optional<std::string> secUserAgent;
    std::optional<std::string> massivePlan;
    std::optional<std::int64_t> massiveRequestsPerMinute;
};

Result<LabSettingsPatch> read_patch(nlohmann::json const& value);
// The settings with the patch applied; the first value a rule refuses ends it with `invalid_input`.
Result<LabSettings> apply_patch(LabSettings const& current, LabSettingsPatch const& patch);
// {"key": {"from", "to"}} for every key that differs; the SEC contact only as {"changed": true}.
nlohmann::json change_list(LabSettings const& before, LabSettings const& after);

// The whole command: the resulting settings in their compact JSON form.
Result<nlohmann::ordered_json> update(App& app, LabSettingsPatch const& patch);

}  // namespace orvo::lab::settings
