// Briefings: short cards an automation leaves for the owner, kept newest first (at most 30) in
// briefings.json and pushed as "briefing://ready"; their notification; and the alarm's dismissal record.
#pragma once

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

namespace orvo::automations::briefings {

inline constexpr char const* log_target = "mivor_lib::automations::briefings";
inline constexpr char const* ready_event = "briefing://ready";
inline constexpr char const* file_name = "briefings.json";
inline constexpr std::size_t keep = 30;
inline constexpr std::size_t notification_chars = 160;

struct Briefing {
    std::string id;
    std::optional<std::string> automation_id;
    std::string title;
    std::string body;
    std::string created_at;
};

nlohmann::ordered_json to_json(Briefing const& briefing);
nlohmann::ordered_json to_json(std::vector<Briefing> const& briefings);

struct Loaded {
    std::vector<Briefing> briefings;
    bool unreadable = false;  // a file is there whose content is no list of briefings
};
// Never fails: a missing or empty file is an empty list; an unreadable one is logged and read as empty.
Loaded load(std::filesystem::path const& data_dir);
std::vector<Briefing> load_list(std::filesystem::path const& data_dir);
// The whole list, pretty, through the atomic writer.
Result<void> save(std::filesystem::path const& path, std::vector<Briefing> const& briefings);

// Stores a new briefing in front (an unreadable file is moved aside first, and the store refused when it
// cannot be) and announces it.
Result<Briefing> store(App& app, std::optional<std::string> automation_id, std::string title, std::string body);
// The first non-blank line of `text`, cut to 160 characters and "…".
std::string notification_text(std::string_view text);
// Raises the briefing's desktop notification when automation results are to notify; never fails.
void notify(App& app, std::string_view title, std::string_view text);

Result<std::vector<Briefing>> list(App& app);
Result<void> dismiss(App& app, std::string const& id);
// Records the owner's stop of a ringing alarm in the run log; never fails.
void dismiss_alarm(App& app, std::string const& automation_id);

}  // namespace orvo::automations::briefings
