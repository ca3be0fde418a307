// The automation store: the owner's automations in memory and in automations.json, loaded at start-up
// (defaults on a first or damaged start, daily runs planned anew, missed ones told), changed only through validated
// operations that write the file first, and announced on "automations://changed". It also owns the
// next-run rule.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "automations/model.h"
#include "common/result.h"
#include "core/clock.h"

namespace orvo {
class App;
}

namespace orvo::automations {

inline constexpr char const* log_target = "mivor_lib::automations";
inline constexpr char const* changed_event = "automations://changed";
inline constexpr char const* invalid_automation = "invalid_automation";
inline constexpr char const* not_ready_text = "Automations are still starting up. Try again in a moment.";
inline constexpr char const* not_found_text = "That automation was not found";

// Moves an unreadable file aside and answers where it went, or none when it stayed in place.
using SetAside = std::function<std::optional<std::filesystem::path>(std::filesystem::path const&)>;

struct AutomationsState {
    std::mutex mutex;  // guards `automations`
    std::vector<Automation> automations;
    std::mutex running_mutex;  // guards `running`
    std::set<std::string> running;
    std::atomic<bool> startup_ran{false};
    // The daily slot the scheduler last started for each automation (guarded by `mutex`): a tick that comes
    // before that run has begun, or has stored its record, does not start the slot again.
    std::map<std::string, std::chrono::system_clock::time_point> started_slots;
    std::mutex file_lock;  // held around each read-modify-write of the run log and the briefings

    std::filesystem::path data_dir;
    std::shared_ptr<core::Clock> clock;
    // Set when start-up found automations.json unreadable and could not move it aside: that file is the
    // owner's only copy, so each change first retries the move and is refused while it fails.
    bool damaged_file_in_place = false;  // guarded by `mutex`
    SetAside set_aside;
};

// The time form of every stored time: UTC, three fractional digits, "Z".
std::string format_time(std::chrono::system_clock::time_point when);
// `when` in the local zone with a strftime-like pattern of the date library.
std::string format_local(std::chrono::system_clock::time_point when, char const* pattern);
// The pattern of a time of day without seconds, taken from the locale's strftime forms (nl_langinfo's T_FMT
// and T_FMT_AMPM): "%H:%M" where the locale counts 24 hours, "%-I:%M %p" where it counts 12.
std::string clock_pattern(std::string_view time_format, std::string_view am_pm_format);
// `when` in the local zone as a time of day the way the C library's LC_TIME writes one: "20:58" in en_GB,
// de_DE and C, "8:58 PM" in en_US.
std::string local_clock_time(std::chrono::system_clock::time_point when);
// The day and month of a date in the locale's order, from its D_FMT: "%m/%d" in en_US, "%d/%m" in en_GB,
// "%d.%m" in de_DE.
std::string date_pattern(std::string_view date_format);
// `when` as the locale's day and month and time of day: "12/29 8:58 PM" in en_US, "29.12 20:58" in de_DE.
std::string local_date_time(std::chrono::system_clock::time_point when);

// Start-up: loads or creates the file, brings next runs up to date, registers the state and logs the
// missed daily runs. The scheduler is started by the caller.
Result<void> init(App& app);
// The same with the set-aside step given (tests stand in for a file system that refuses the rename).
Result<void> init(App& app, SetAside set_aside);

Result<std::shared_ptr<AutomationsState>> state(App& app);
Result<std::vector<Automation>> list(App& app);
Result<Automation> create(App& app, Automation automation);
Result<Automation> update(App& app, Automation automation);
Result<Automation> set_enabled(App& app, std::string const& id, bool enabled);
Result<void> remove(App& app, std::string const& id);

// Normalises in place; the first failure is `invalid_automation` with its sentence.
Result<void> validate(Automation& automation);
// The next run after `now`, or none (disabled, on start-up, no time found in nine days). A daily slot is a local
// date and time of day; one the last run answered (by its record of the local date and time it ran at, as the
// zone had it then: at or after that time on that date, less than a day later) is passed over, whatever the
// zone has done since.
std::optional<std::string> compute_next_run(Automation const& automation, std::chrono::system_clock::time_point now);
// Sets the next run and its local form: the one computed after `now`, or `at` as given.
void plan_next_run(Automation& automation, std::chrono::system_clock::time_point now);
void set_next_run(Automation& automation, std::optional<std::chrono::system_clock::time_point> at);
// A daily automation's most recent slot at or before `now` that it owes, within a week: its last run has not
// answered it, and it came after that run and after the automation was last saved or switched on. None for
// other triggers.
std::optional<std::chrono::system_clock::time_point> latest_slot(Automation const& automation,
                                                                 std::chrono::system_clock::time_point now);
// A daily run that was missed, told alike at start-up and by the scheduler: a "skipped" run-log entry with
// `message`, and the "Missed alarm" notification when the automation rings an alarm.
struct MissedRun {
    std::string id;
    std::string name;
    std::chrono::system_clock::time_point at;
    bool alarm = false;
    std::string message;
};
// Answers the slot at `at` as missed: the automation's last run becomes a "skipped" record of that slot with
// `message` (the missed time in its text), so the slot's local date counts as answered whatever the zone does
// later and it is told once. The caller holds the list's lock, saves, and tells the run once it is released.
MissedRun miss_slot(Automation& automation, std::chrono::system_clock::time_point at,
                    fmt::format_string<std::string> message);
void tell_missed(App& app, MissedRun const& missed);
// The record of a run starting at `at`: its time and the local date and time it answers.
AutomationRun run_record(std::chrono::system_clock::time_point at);
// The instant of an RFC 3339 time, or none when the text is none or lies outside what the clock can hold
// (a year before 1678 or after 2261 in a damaged file or a mail header).
std::optional<std::chrono::system_clock::time_point> read_time(std::string_view text);
// The link rule of web links; the failure is its sentence.
Result<void> check_link(std::string_view url);
// The interval floor: 30 minutes with an assistant or e-mail action, else 1.
std::uint32_t interval_floor(Automation const& automation);

// Writes the whole list; takes no lock (callers hold `mutex`). Refused while an unreadable file that could
// not be moved aside is still in place.
Result<void> save(AutomationsState& state, std::vector<Automation> const& automations);
// Sends an event to every window; a failure is logged at warn level under `target` as
// "could not emit {event}: {error}".
void emit_logged(App& app, std::string_view event, nlohmann::ordered_json const& payload, char const* target);
// Sends the list to every window; a failure is only logged.
void emit_changed(App& app, std::vector<Automation> const& automations);

}  // namespace orvo::automations
