// The run log: automation-log.jsonl in the data folder, one compact JSON line per finished run, missed run
// or dismissed alarm, oldest first, trimmed to the newest 1,000 lines once an append leaves more than
// 1,100; each append is also sent as "automation://log".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::automations::runlog {

inline constexpr char const* log_target = "mivor_lib::automations::runlog";
inline constexpr char const* log_event = "automation://log";
inline constexpr char const* file_name = "automation-log.jsonl";
inline constexpr std::size_t keep_lines = 1000;
inline constexpr std::size_t trim_above = 1100;

struct AutomationLogEntry {
    std::string id;
    std::string automation_id;
    std::string automation_name;
    std::string at;
    std::string status;
    std::string message;
    std::optional<std::string> details;
};

// A new entry with a fresh id, stamped with the automations' clock.
AutomationLogEntry make_entry(App& app, std::string automation_id, std::string automation_name, std::string status,
                              std::string message, std::optional<std::string> details);

nlohmann::ordered_json to_json(AutomationLogEntry const& entry);
// One line of the file (without its line feed), or none when it is no entry (damaged, invalid UTF-8).
std::optional<AutomationLogEntry> parse_line(std::string_view line);

// Writes the line (trimming the file when due) and sends the event; failures are only logged, and the event
// goes out even when the file could not be written.
void append(App& app, AutomationLogEntry entry);
// The newest entries first: `limit` absent means 200, 0 counts as 1, above 1,000 as 1,000.
Result<std::vector<AutomationLogEntry>> newest(App& app, std::optional<std::uint32_t> limit);

}  // namespace orvo::automations::runlog
