// The automation records (an automation, its trigger and actions, its last run), their one JSON form for
// automations.json, the commands, the change event and the tools, and the run summary and mail-list texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_doc.h"
#include "common/result.h"

namespace orvo::automations {

struct DailyTrigger {
    std::string time;                // "HH:MM" once validated
    std::vector<std::uint8_t> days;  // 1 = Monday … 7 = Sunday once validated
};
struct StartupTrigger {};
struct IntervalTrigger {
    std::uint32_t minutes = 0;
};
using Trigger = std::variant<DailyTrigger, StartupTrigger, IntervalTrigger>;

struct AlarmAction {
    std::string label;
};
struct PlayYoutubeAction {
    std::string url;
    std::string title;
};
struct OpenUrlAction {
    std::string url;
};
struct NotifyAction {
    std::string title;
    std::string body;
};
struct AskAction {
    std::string prompt;
    bool speak = false;
};
struct EmailBriefingAction {
    std::optional<std::string> vault_entry_id;
    std::uint32_t max_emails = 0;
};
struct LaunchAppAction {
    std::string app;
};
using Action = std::variant<AlarmAction, PlayYoutubeAction, OpenUrlAction, NotifyAction, AskAction,
                            EmailBriefingAction, LaunchAppAction>;

struct AutomationRun {
    std::string at;
    std::string status;  // "success", "error" or "skipped"
    std::string message;
    std::uint64_t duration_ms = 0;
    // The local date and time of `at` as the zone had it then ("2026-03-16T13:00:00"): the record of the
    // slot a run answered, whatever the zone does later. Absent in runs stored before it was kept.
    std::optional<std::string> local_at;  // the key `localAt`
};

struct Automation {
    std::string id;
    std::string name;
    std::string description;
    bool enabled = false;
    Trigger trigger = StartupTrigger{};
    std::vector<Action> actions;
    std::string created_at;
    std::string updated_at;
    std::optional<AutomationRun> last_run;
    std::optional<std::string> next_run;
    std::optional<std::string> template_id;  // the key `template`
    // `next_run` on the local clock, as the scheduler's zone has it, for the page to show; set with it.
    std::optional<std::string> next_run_local;  // the key `nextRunLocal`
};

// The trigger kinds and action kinds by their `type` word, in table order.
std::string_view type_name(Trigger const& trigger);
std::string_view type_name(Action const& action);

// Reading: the whole text of automations.json (a key given twice anywhere refuses it), or a value already
// parsed (a command argument or a tool's input). Errors from text carry the line and column.
Result<std::vector<Automation>> parse_file(std::string_view text);
Result<Automation> read_automation(nlohmann::json const& value);
Result<Automation> read_automation(json_doc::Node const& node);
Result<Trigger> read_trigger(json_doc::Node const& node);
Result<Action> read_action(json_doc::Node const& node);

// Writing: every key in table order, `type` first in a trigger or action.
nlohmann::ordered_json to_json(Automation const& automation);
nlohmann::ordered_json to_json(std::vector<Automation> const& automations);
nlohmann::ordered_json to_json(Trigger const& trigger);
nlohmann::ordered_json to_json(Action const& action);
// {at, status, message, durationMs, localAt when known}.
nlohmann::ordered_json to_json(AutomationRun const& run);
// The file form: two-space indent, one member or element per line, "[]" when empty, no final newline.
std::string render_file(std::vector<Automation> const& automations);

// The runner's record of one action; not stored.
struct ActionOutcome {
    enum class State { Ok, Skipped, Failed };
    std::string label;
    State state = State::Ok;
    std::string message;
};
struct RunSummary {
    std::string status;
    std::string message;
    std::string details;
};
RunSummary summarize_run(std::vector<ActionOutcome> const& outcomes);

// One fetched message of an e-mail briefing, as the mail list shows it.
struct MailLine {
    std::string from;
    std::string subject;
};
// "• {name} — {subject}" per message, joined by line feeds.
std::string format_mail_list(std::vector<MailLine> const& messages);

}  // namespace orvo::automations
