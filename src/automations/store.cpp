/*
 * Keeps the list of automations in memory and in automations.json, and works out when each one
 * runs next. init reads the file, falls back to the defaults, replans next runs and only then puts
 * the state into the app; until that point state() answers "not ready". Later changes go through
 * change_list, which edits a copy under the state's mutex, saves it, swaps it in and announces it
 * after unlocking. Planning rests on DailySlots, which compares local dates and times with the
 * record of the last run, so that a zone change neither repeats nor drops a day.
 */
#include "automations/store.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <langinfo.h>

#include <date/date.h>
#include <fmt/core.h>

#include "automations/runlog.h"
#include "automations/templates.h"
#include "common/log.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "settings/settings.h"
#include "storage/bounded_read.h"
#include "storage/paths.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"
#include "system/notify.h"

namespace orvo::automations {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr char const* file_name = "automations.json";
// A daily run later than this at start-up was missed; an earlier one is left to the scheduler.
constexpr auto missed_after = std::chrono::seconds(600);

AppError invalid(std::string text) { return AppError::coded(invalid_automation, std::move(text)); }

// Every text of an automation has a bound, in characters: each one is stored in automations.json, which is
// read and rewritten whole on every change, so one huge text would slow every later change.
constexpr std::size_t max_description_chars = 2000;
constexpr std::size_t max_label_chars = 120;        // an alarm's label, a notification's title
constexpr std::size_t max_body_chars = 2000;        // a notification's text
constexpr std::size_t max_title_chars = 300;        // a video's title
constexpr std::size_t max_link_chars = 2048;        // what browsers reliably take
constexpr std::size_t max_app_chars = 500;          // an app's name or path
constexpr std::size_t max_id_chars = 200;           // an automation's or a vault entry's id
constexpr std::size_t max_time_shown_chars = 40;    // a time echoed in its own error

// Counts characters through unicode::length, not bytes, so accented or non-Latin text gets the
// same room. A text of exactly `limit` passes.
Result<void> bounded(std::string_view text, std::size_t limit, std::string_view what) {
    if (unicode::length(text) > limit) return invalid(fmt::format("That {} is too long ({} characters max).", what, limit));
    return ok();
}
AppError not_ready() { return AppError::coded(codes::not_ready, not_ready_text); }
AppError not_found() { return AppError::coded(codes::not_found, not_found_text); }

// Asks about the entry itself rather than what it points to, so a symbolic link with no target
// still counts as something in the way.
bool something_at(fs::path const& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// "H:MM" or "HH:MM", optionally followed by ":SS"; the whole text must match.
struct ClockTime {
    int hour = 0;
    int minute = 0;
};
// Takes at most two digits and moves `i` past them. It fails when there is no digit or the value
// exceeds `max`: "730" reads as 73, which is no hour. The number comes back in `hour` whatever it
// stands for, which is why the caller reads `minute->hour`.
std::optional<ClockTime> read_number(std::string_view text, std::size_t& i, int max) {
    std::size_t start = i;
    int value = 0;
    while (i < text.size() && i - start < 2 && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    if (i == start || value > max) return std::nullopt;
    return ClockTime{value, 0};
}
std::optional<ClockTime> parse_clock_time(std::string_view text) {
    // The first pass accepts only text that ends after the minutes, the second only text with
    // seconds. "07:00:30" fails the first with text left over and passes the second; the seconds
    // are checked, then dropped, giving 7:00.
    for (bool with_seconds : {false, true}) {
        std::size_t i = 0;
        auto hour = read_number(text, i, 23);
        if (!hour || i >= text.size() || text[i++] != ':') continue;
        auto minute = read_number(text, i, 59);
        if (!minute) continue;
        if (with_seconds) {
            // The limit is 60, not 59, which admits a leap second.
            if (i >= text.size() || text[i++] != ':' || !read_number(text, i, 60)) continue;
        }
        if (i == text.size()) return ClockTime{hour->hour, minute->hour};
    }
    return std::nullopt;
}

// Fails with "not ready" while the app's paths are not in its managed state.
Result<fs::path> file_path(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    if (!paths) return not_ready();
    return paths->data_dir / file_name;
}

}  // namespace

std::string format_time(system_clock::time_point when) { return time_text::format_rfc3339_ms(when); }

// The time is cut to whole seconds first; with a finer duration date::format would print a
// fraction for %S.
std::string format_local(system_clock::time_point when, char const* pattern) {
    return date::format(pattern, core::local_time::to_local(std::chrono::floor<std::chrono::seconds>(when)));
}

// Turns the locale's time format into one without seconds: "%I:%M:%S %p" becomes "%-I:%M %p". The
// shorthands %r, %T and %R are spelled out first, since otherwise there would be no "%S" in the
// text to cut.
std::string clock_pattern(std::string_view time_format, std::string_view am_pm_format) {
    std::string pattern;
    for (std::size_t i = 0; i < time_format.size(); ++i) {
        if (time_format[i] != '%' || i + 1 == time_format.size()) {
            pattern += time_format[i];
            continue;
        }
        char const spec = time_format[++i];
        if (spec == 'r') pattern += am_pm_format;
        else if (spec == 'T') pattern += "%H:%M:%S";
        else if (spec == 'R') pattern += "%H:%M";
        else pattern += {'%', spec};
    }
    // The seconds go with the separator before them ("%M:%S"), else with the sign after them ("%S秒").
    if (auto at = pattern.find("%S"); at != std::string::npos) {
        auto end = at + 2;
        // With "%H:%M:%S" the cut starts at the second colon and leaves "%H:%M". Without such a
        // separator it runs on to the next space or percent sign, so a unit sign after the seconds
        // goes too.
        if (at > 0 && (pattern[at - 1] == ':' || pattern[at - 1] == '.')) --at;
        else
            while (end < pattern.size() && pattern[end] != '%' && pattern[end] != ' ') ++end;
        pattern.erase(at, end - at);
    }
    // An hour of a 12-hour clock is written as the page writes it: "8:58 PM", not "08:58 PM".
    for (auto hour : {std::string_view("%I"), std::string_view("%l")})
        for (auto at = pattern.find(hour); at != std::string::npos; at = pattern.find(hour, at))
            pattern.replace(at, 2, "%-I");
    auto const first = pattern.find_first_not_of(' ');
    // A format that ends up blank or shows no minutes is useless as a clock time, so a plain
    // 24-hour one takes its place. Otherwise the spaces a cut left at either end are trimmed.
    if (first == std::string::npos || pattern.find("%M") == std::string::npos) return "%H:%M";
    return pattern.substr(first, pattern.find_last_not_of(' ') - first + 1);
}

// Turns the locale's date format into day and month only: "%d.%m.%Y" becomes "%d.%m", and "%F" is
// first spelled out as "%Y-%m-%d" and then becomes "%m-%d". The shorthands must be expanded before
// the cut, as they hide the year.
std::string date_pattern(std::string_view date_format) {
    std::string pattern;
    for (std::size_t i = 0; i < date_format.size(); ++i) {
        if (date_format[i] == '%' && i + 1 < date_format.size() && date_format[i + 1] == 'D') {
            pattern += "%m/%d/%y";
            ++i;
        } else if (date_format[i] == '%' && i + 1 < date_format.size() && date_format[i + 1] == 'F') {
            pattern += "%Y-%m-%d";
            ++i;
        } else {
            pattern += date_format[i];
        }
    }
    // The year goes with the separator after it when it leads ("%Y-", "%Y年"), else with the one before it.
    for (auto year : {std::string_view("%Y"), std::string_view("%y"), std::string_view("%C")}) {
        auto at = pattern.find(year);
        if (at == std::string::npos) continue;
        auto end = at + 2;
        if (at == 0)
            while (end < pattern.size() && pattern[end] != '%') ++end;
        else
            while (at > 0 && !std::isalpha(static_cast<unsigned char>(pattern[at - 1]))) --at;
        pattern.erase(at, end - at);
    }
    // A format that names the day neither as %d nor as %e gets the numeric fallback.
    if (pattern.find("%d") == std::string::npos && pattern.find("%e") == std::string::npos) return "%d.%m.";
    return pattern;
}

namespace {

// Goes through std::strftime because the patterns come from the C locale, whose names and AM/PM
// texts it knows. The fields of std::tm are filled by hand from the app's own local time, so the C
// library's idea of the zone plays no part.
std::string local_strftime(system_clock::time_point when, std::string const& pattern) {
    auto const local = core::local_time::to_local(std::chrono::floor<std::chrono::seconds>(when));
    auto const day = std::chrono::floor<date::days>(local);
    date::year_month_day const ymd{day};
    date::hh_mm_ss const time{local - day};
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0: March 2025 is 125 and 2.
    parts.tm_year = int(ymd.year()) - 1900;
    parts.tm_mon = int(unsigned(ymd.month())) - 1;
    parts.tm_mday = int(unsigned(ymd.day()));
    parts.tm_wday = int(date::weekday{day}.c_encoding());
    parts.tm_hour = int(time.hours().count());
    parts.tm_min = int(time.minutes().count());
    parts.tm_sec = int(time.seconds().count());
    char text[128];
    auto const length = std::strftime(text, sizeof text, pattern.c_str(), &parts);
    // strftime answers 0 when the text does not fit the buffer, whose content is then undefined,
    // so it must not be used.
    if (length == 0) return format_local(when, "%d.%m. %H:%M");
    return std::string(text, length);
}

std::string locale_clock_pattern() { return clock_pattern(::nl_langinfo(T_FMT), ::nl_langinfo(T_FMT_AMPM)); }

}  // namespace

std::string local_clock_time(system_clock::time_point when) { return local_strftime(when, locale_clock_pattern()); }

std::string local_date_time(system_clock::time_point when) {
    return local_strftime(when, date_pattern(::nl_langinfo(D_FMT)) + " " + locale_clock_pattern());
}

// One action that asks the assistant or briefs on mail raises the shortest interval of the whole
// automation to 30 minutes. Both validate and compute_next_run use this floor.
std::uint32_t interval_floor(Automation const& automation) {
    for (auto const& action : automation.actions)
        if (std::holds_alternative<AskAction>(action) || std::holds_alternative<EmailBriefingAction>(action)) return 30;
    return 1;
}

// Answers nothing for text that is no valid time and for times the system clock cannot hold.
// Without the limit the conversion to the clock's finer unit would overflow; with 64-bit
// nanoseconds that happens past the year 2262.
std::optional<system_clock::time_point> read_time(std::string_view text) {
    auto ms = time_text::parse_rfc3339_ms(text);
    constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::duration::max()).count();
    if (!ms || *ms >= limit || *ms <= -limit) return std::nullopt;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::milliseconds(*ms)));
}

namespace {

// The daily slots around `now`: each day's instant of the trigger's time in the local zone, and whether the
// last run answered it. A slot is a local date and time of day; the last run answered it when its record of
// the local date and time it ran at (as the zone had it then) is at or after that time on that date, less
// than a day later. A run stored before that record was kept is read in the zone of now.
class DailySlots {
public:
    DailySlots(Automation const& automation, system_clock::time_point now) {
        auto const* daily = std::get_if<DailyTrigger>(&automation.trigger);
        if (!daily) return;
        // Points into the automation, which must therefore outlive this object and keep its
        // trigger unchanged.
        days_ = &daily->days;
        auto time = parse_clock_time(unicode::trim(daily->time));
        if (!time) return;
        at_ = std::chrono::hours(time->hour) + std::chrono::minutes(time->minute);
        today_ = date::floor<date::days>(core::local_time::to_local(std::chrono::floor<std::chrono::seconds>(now)));
        if (!automation.last_run) return;
        // The local record wins over the instant in `at`. Someone who got the 07:00 run in Berlin
        // and then flies to New York, where it is still 01:00, has that date's slot answered and
        // does not get it twice.
        if (automation.last_run->local_at) answered_to_ = core::local_time::parse(*automation.last_run->local_at);
        if (!answered_to_)
            if (auto last = read_time(automation.last_run->at))
                answered_to_ = core::local_time::to_local(std::chrono::floor<std::chrono::seconds>(*last));
    }

    struct Slot {
        system_clock::time_point at;
        bool answered;
    };

    // Must be true before on() is called, which reads the time without checking. It is false for
    // other triggers and for a time that does not parse.
    bool valid() const { return at_.has_value(); }
    // The slot `offset` days from today, unless the trigger skips that weekday.
    std::optional<Slot> on(int offset) const {
        auto day = today_ + date::days(offset);
        // The ISO numbering, 1 for Monday to 7 for Sunday, is the one the trigger's days are
        // stored in. An empty list of days means every day.
        unsigned weekday = date::weekday(day).iso_encoding();
        if (!days_->empty() && std::find(days_->begin(), days_->end(), weekday) == days_->end()) return std::nullopt;
        auto slot = day + *at_;
        auto instant = core::local_time::to_sys(slot);
        // A time the clocks skip runs an hour later that day.
        if (!instant) instant = core::local_time::to_sys(slot + std::chrono::hours(1));
        if (!instant) return std::nullopt;
        // For a Monday 07:00 slot, a run recorded on Monday at 07:00:05 answers it, and so does
        // one on Tuesday at 06:00. One on Tuesday at 07:00 is a full day later and answers
        // Tuesday's slot instead.
        bool answered = answered_to_ && *answered_to_ >= slot && *answered_to_ - slot < date::days(1);
        return Slot{*instant, answered};
    }

private:
    std::vector<std::uint8_t> const* days_ = nullptr;
    std::optional<std::chrono::minutes> at_;
    date::local_days today_;
    std::optional<date::local_seconds> answered_to_;
};

}  // namespace

// Gives the next run as text, or nothing when the automation is off, starts with the app or has an
// unreadable daily time. An interval counts from `now`, not from the last run.
std::optional<std::string> compute_next_run(Automation const& automation, system_clock::time_point now) {
    if (!automation.enabled || std::holds_alternative<StartupTrigger>(automation.trigger)) return std::nullopt;
    if (auto const* interval = std::get_if<IntervalTrigger>(&automation.trigger)) {
        // Clamped here as well as in validate, because a list read from the file reaches this
        // point without validate. A 5-minute interval with an assistant action becomes 30, and
        // nothing exceeds 10,080 minutes, which is one week.
        auto minutes = std::min<std::uint32_t>(std::max(interval->minutes, interval_floor(automation)), 10'080);
        return format_time(now + std::chrono::minutes(minutes));
    }
    DailySlots slots(automation, now);
    if (!slots.valid()) return std::nullopt;
    // Looks past a full week: a trigger for Mondays only, asked on Monday after its time, finds
    // its slot at offset 7. Answered slots are skipped even when they lie ahead, which happens
    // after a move to a zone further west.
    for (int offset = 0; offset < 9; ++offset)
        if (auto slot = slots.on(offset); slot && slot->at > now && !slot->answered) return format_time(slot->at);
    return std::nullopt;
}

// Writes the instant and its local reading together, so the two cannot disagree; without a time
// both are cleared.
void set_next_run(Automation& automation, std::optional<system_clock::time_point> at) {
    automation.next_run = at ? std::optional(format_time(*at)) : std::nullopt;
    automation.next_run_local =
        at ? std::optional(core::local_time::format(core::local_time::to_local(std::chrono::floor<std::chrono::seconds>(*at))))
           : std::nullopt;
}

void plan_next_run(Automation& automation, system_clock::time_point now) {
    auto next = compute_next_run(automation, now);
    set_next_run(automation, next ? read_time(*next) : std::nullopt);
}

// The most recent daily slot that has come and is still owed, else nothing. Only the latest one
// counts: after three days off, a daily automation owes one run, not three.
std::optional<system_clock::time_point> latest_slot(Automation const& automation, system_clock::time_point now) {
    if (!automation.enabled) return std::nullopt;
    DailySlots slots(automation, now);
    if (!slots.valid()) return std::nullopt;
    // A slot before the last run or the last save was never owed: the owner set it up after its time.
    auto owed_after = read_time(automation.updated_at);
    // Takes the later of the last save and the last run; when only one of the two is readable,
    // that one decides.
    if (auto last = automation.last_run ? read_time(automation.last_run->at) : std::nullopt)
        owed_after = owed_after ? std::max(*owed_after, *last) : *last;
    // Neither time readable (a damaged file): when it was set up is unknown, and nothing is owed.
    if (!owed_after) return std::nullopt;
    // Goes back seven days, so that a Mondays-only trigger, asked on Monday before its time, still
    // finds last Monday's slot.
    for (int offset = 0; offset > -8; --offset) {
        auto slot = slots.on(offset);
        if (!slot || slot->at > now) continue;
        // The first slot that has passed settles the matter. If it is answered or too old, those
        // before it are too, so the search ends here.
        if (slot->answered || slot->at <= *owed_after) return std::nullopt;
        return slot->at;
    }
    return std::nullopt;
}

// Records the slot as skipped under its own time, not the time of discovery. That makes the slot
// count as answered, so latest_slot does not report it again once the caller has saved the list.
// `message` takes the slot's date and time as its one argument.
MissedRun miss_slot(Automation& automation, system_clock::time_point at, fmt::format_string<std::string> message) {
    bool alarm = std::any_of(automation.actions.begin(), automation.actions.end(),
                             [](Action const& x) { return std::holds_alternative<AlarmAction>(x); });
    auto record = run_record(at);
    record.status = "skipped";
    record.message = fmt::format(message, local_date_time(at));
    automation.last_run = record;
    return {automation.id, automation.name, at, alarm, record.message};
}

// Every missed run goes to the run log; only one with an alarm action also raises a notification.
void tell_missed(App& app, MissedRun const& missed) {
    runlog::append(app, runlog::make_entry(app, missed.id, missed.name, "skipped", missed.message, std::nullopt));
    if (missed.alarm)
        system::notify(app, settings::get(app).notifications.enabled, fmt::format("Missed alarm: {}", missed.name),
                       missed.message);
}

AutomationRun run_record(system_clock::time_point at) {
    AutomationRun run;
    run.at = format_time(at);
    // The local reading is stored beside the instant because the zone of the run cannot be
    // recovered from the instant later; DailySlots needs it.
    run.local_at = core::local_time::format(core::local_time::to_local(std::chrono::floor<std::chrono::seconds>(at)));
    return run;
}

// Only checks and leaves the text as it is. Spaces around the link are ignored, so a caller that
// stores it must trim it itself.
Result<void> check_link(std::string_view url) {
    auto refused = [] { return AppError::message("Links must be full web addresses starting with https:// (or http://)."); };
    auto text = unicode::trim_view(url);
    auto lower = unicode::lower_ascii(text.substr(0, 8));
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) return refused();
    auto rest = text.substr(text.find("://") + 3);
    if (rest.find_first_not_of('/') == std::string_view::npos) return refused();
    for (auto c : unicode::decode(text))
        if (unicode::is_white_space(c)) return refused();
    return ok();
}

// Checks and also tidies: texts are trimmed, numbers clamped and days sorted in place, so the
// caller must store this same object. It stops at the first problem, and what was tidied before
// that stays changed.
Result<void> validate(Automation& a) {
    a.name = unicode::trim(a.name);
    if (a.name.empty()) return invalid("Give the automation a name.");
    if (unicode::length(a.name) > 120) return invalid("That name is too long (120 characters max).");
    a.description = unicode::trim(a.description);
    TRY(bounded(a.description, max_description_chars, "description"));
    if (a.actions.empty()) return invalid("Add at least one action.");
    if (a.actions.size() > 20) return invalid("An automation can have at most 20 actions.");
    auto link = [](std::string& url) -> Result<void> {
        // Gives the link error the code that the other refusals here carry, keeping its text.
        if (auto checked = check_link(url); !checked) return invalid(checked.error().text());
        url = unicode::trim(url);
        TRY(bounded(url, max_link_chars, "link"));
        return ok();
    };
    for (auto& action : a.actions) {
        if (auto* alarm = std::get_if<AlarmAction>(&action)) {
            alarm->label = unicode::trim(alarm->label);
            TRY(bounded(alarm->label, max_label_chars, "alarm label"));
        } else if (auto* video = std::get_if<PlayYoutubeAction>(&action)) {
            TRY(link(video->url));
            video->title = unicode::trim(video->title);
            TRY(bounded(video->title, max_title_chars, "video title"));
        } else if (auto* page = std::get_if<OpenUrlAction>(&action)) {
            TRY(link(page->url));
        } else if (auto* note = std::get_if<NotifyAction>(&action)) {
            note->title = unicode::trim(note->title);
            note->body = unicode::trim(note->body);
            if (note->title.empty() && note->body.empty()) return invalid("A notification needs a title or some text.");
            TRY(bounded(note->title, max_label_chars, "notification title"));
            TRY(bounded(note->body, max_body_chars, "notification text"));
        } else if (auto* ask = std::get_if<AskAction>(&action)) {
            ask->prompt = unicode::trim(ask->prompt);
            if (ask->prompt.empty()) return invalid("Write what Orvo should do.");
            if (unicode::length(ask->prompt) > 8000) return invalid("That prompt is too long (8000 characters max).");
        } else if (auto* mail = std::get_if<EmailBriefingAction>(&action)) {
            if (mail->vault_entry_id) {
                mail->vault_entry_id = unicode::trim(*mail->vault_entry_id);
                // A blank id is turned into no id at all, so later code has one form of "none
                // chosen" to handle.
                if (mail->vault_entry_id->empty()) mail->vault_entry_id.reset();
                else TRY(bounded(*mail->vault_entry_id, max_id_chars, "vault entry id"));
            }
            // Zero stands for the default of 15; larger requests are cut to 50 without an error.
            if (mail->max_emails == 0) mail->max_emails = 15;
            mail->max_emails = std::min<std::uint32_t>(mail->max_emails, 50);
        } else if (auto* launch = std::get_if<LaunchAppAction>(&action)) {
            launch->app = unicode::trim(launch->app);
            if (launch->app.empty()) return invalid("Choose which app to open.");
            TRY(bounded(launch->app, max_app_chars, "app name"));
        }
    }
    if (auto* interval = std::get_if<IntervalTrigger>(&a.trigger)) {
        if (interval->minutes == 0) return invalid("The interval must be at least 1 minute.");
        // Zero was refused above, but other values out of range are moved to the nearest bound
        // without an error.
        interval->minutes = std::min<std::uint32_t>(std::max(interval->minutes, interval_floor(a)), 10'080);
    } else if (auto* daily = std::get_if<DailyTrigger>(&a.trigger)) {
        auto time = parse_clock_time(unicode::trim(daily->time));
        if (!time)
            return invalid(fmt::format("\"{}\" isn't a valid time. Use HH:MM, for example 07:00.",
                                       unicode::clip(daily->time, max_time_shown_chars)));
        // Stored in one form whatever was typed: "7:00:30" becomes "07:00".
        daily->time = fmt::format("{:02}:{:02}", time->hour, time->minute);
        for (auto day : daily->days)
            if (day < 1 || day > 7) return invalid(fmt::format("{} isn't a weekday (use 1 = Monday … 7 = Sunday).", day));
        // Sorting must come first, since std::unique drops only equal neighbours: {5, 1, 5}
        // becomes {1, 1-5 pair aside} no duplicates.
        std::sort(daily->days.begin(), daily->days.end());
        daily->days.erase(std::unique(daily->days.begin(), daily->days.end()), daily->days.end());
        if (daily->days.empty()) daily->days = {1, 2, 3, 4, 5, 6, 7};
    }
    return ok();
}

// The caller holds the state's mutex, or, as in init, has not shared the state yet. The list is
// written whole, through an atomic write.
Result<void> save(AutomationsState& state, std::vector<Automation> const& automations) {
    auto path = state.data_dir / file_name;
    if (state.damaged_file_in_place) {
        // The unreadable file is the owner's only copy: it must be out of the way before a list replaces it.
        if (!state.set_aside(path) && something_at(path))
            return AppError::io_text(
                "automations.json could not be read at start-up and could not be moved aside; move it out of the "
                "data folder first");
        state.damaged_file_in_place = false;
    }
    return storage::write_atomic(path, render_file(automations));
}

void emit_logged(App& app, std::string_view event, nlohmann::ordered_json const& payload, char const* target) {
    // An exception from the event ends here as a warning. The change it announces is already
    // stored, so it must not look like a failure to the caller.
    try {
        app.events().emit_ordered(event, payload);
    } catch (std::exception const& e) {
        log::warn(target, "could not emit {}: {}", event, e.what());
    }
}

void emit_changed(App& app, std::vector<Automation> const& automations) {
    emit_logged(app, changed_event, to_json(automations), log_target);
}

Result<void> init(App& app) {
    return init(app, [](fs::path const& path) {
        return settings::quarantine_file(path, system_clock::now(), settings::StampZone::Utc);
    });
}

Result<void> init(App& app, SetAside set_aside) {
    auto path = TRY(file_path(app));
    auto state = std::make_shared<AutomationsState>();
    state->data_dir = path.parent_path();
    state->clock = core::clock(app);
    state->set_aside = std::move(set_aside);
    auto now = state->clock->wall();

    std::vector<Automation> list;
    bool changed = false;
    auto bytes = storage::read_bounded(path, storage::bounds::automations);
    // Only a file that does not exist means a first run. Any other read error is treated like a
    // damaged file, so that existing automations are not overwritten with defaults.
    if (!bytes && bytes.error().os_error() == ENOENT) {
        log::info(log_target, "first run: adding the default automations (disabled until turned on)");
        list = default_automations(now);
        changed = true;
    } else {
        // Puts a failed read and a failed parse into one result, so both take the same way out
        // below.
        auto parsed = bytes ? parse_file(*bytes) : Result<std::vector<Automation>>(bytes.error());
        if (parsed) {
            list = std::move(parsed).release_value();
        } else {
            auto reason = parsed.error().text();
            list = default_automations(now);
            if (auto copy = state->set_aside(path)) {
                log::error(log_target, "automations.json could not be read ({}); kept a copy as {} and started with the defaults",
                           reason, copy->string());
                changed = true;
            } else {
                log::error(log_target, "automations.json could not be read ({}) or backed up ({})", reason,
                           "the file could not be moved aside");
                // With the damaged file still in place the defaults live in memory only: nothing
                // is saved here, and save() refuses until the file is out of the way.
                state->damaged_file_in_place = something_at(path);
                changed = !state->damaged_file_in_place;
            }
        }
    }

    // Daily runs are planned anew from each one's record of the slot it answered: the stored next run was
    // planned in the zone of then, and the zone may have changed while Orvo was not running. A slot owed and
    // still within its window runs at the first tick; one further back was missed.
    std::vector<MissedRun> missed;
    for (auto& automation : list) {
        // Kept to tell whether planning changed anything; if nothing did, the file is not
        // rewritten and no event is sent.
        auto before = std::pair(automation.next_run, automation.next_run_local);
        if (!automation.enabled || std::holds_alternative<StartupTrigger>(automation.trigger)) {
            set_next_run(automation, std::nullopt);
        } else if (std::holds_alternative<IntervalTrigger>(automation.trigger)) {
            // An interval keeps its stored due time, even one already past, and is counted from
            // now only when that time is absent or unreadable. Setting it again refreshes the
            // local reading for the current zone.
            auto due = automation.next_run ? read_time(*automation.next_run) : std::nullopt;
            if (due) set_next_run(automation, due);
            else plan_next_run(automation, now);
        } else if (auto latest = latest_slot(automation, now); latest && now - *latest <= missed_after) {
            set_next_run(automation, latest);
        } else {
            if (latest) missed.push_back(miss_slot(automation, *latest, "Missed the {} run while Orvo wasn't running."));
            plan_next_run(automation, now);
        }
        if (std::pair(automation.next_run, automation.next_run_local) != before) changed = true;
    }
    // A missed slot also changes last_run, which the comparison in the loop does not cover.
    changed = changed || !missed.empty();
    // A failed save leaves init here, before the state is shared or any missed run is told.
    if (changed && !state->damaged_file_in_place) TRY(save(*state, list));

    state->automations = std::move(list);
    app.state().manage(state);
    if (changed) emit_changed(app, state->automations);
    for (auto const& run : missed) tell_missed(app, run);
    return ok();
}

Result<std::shared_ptr<AutomationsState>> state(App& app) {
    auto found = app.state().try_get<AutomationsState>();
    if (!found) return not_ready();
    return found;
}

// Hands out a copy made under the lock, so callers can read it while others make changes.
Result<std::vector<Automation>> list(App& app) {
    auto s = TRY(state(app));
    std::lock_guard lock(s->mutex);
    return s->automations;
}

namespace {

// Saves the changed copy, takes it over and announces it; the lock is released before the event.
template <class Change>
Result<Automation> change_list(App& app, Change&& change) {
    auto s = TRY(state(app));
    std::vector<Automation> snapshot;
    Automation stored;
    {
        // The lock covers the change and the write, so two changes cannot both start from the same
        // list and lose one. `change` edits the copy; if it or the save fails, the list in memory
        // stays as it was.
        std::unique_lock lock(s->mutex);
        auto copy = s->automations;
        stored = TRY(change(*s, copy));
        TRY(save(*s, copy));
        s->automations = std::move(copy);
        snapshot = s->automations;
    }
    emit_changed(app, snapshot);
    return stored;
}

std::vector<Automation>::iterator find(std::vector<Automation>& list, std::string const& id) {
    return std::find_if(list.begin(), list.end(), [&](Automation const& a) { return a.id == id; });
}

}  // namespace

Result<Automation> create(App& app, Automation automation) {
    TRY(validate(automation));
    auto s = TRY(state(app));
    auto now = s->clock->wall();
    automation.created_at = automation.updated_at = format_time(now);
    // Cleared before planning, because a record that came in with the automation could mark a slot
    // as answered.
    automation.last_run.reset();
    plan_next_run(automation, now);
    return change_list(app, [&](AutomationsState&, std::vector<Automation>& list) -> Result<Automation> {
        auto id = unicode::trim(automation.id);
        // Checked under the lock, so the id cannot be taken between the check and the insertion.
        // An id that is blank, too long, already in use or that of a template is replaced by a new
        // one.
        if (id.empty() || id.starts_with("template:") || unicode::length(id) > max_id_chars || find(list, id) != list.end())
            automation.id = uuid_v4();
        list.push_back(automation);
        return list.back();
    });
}

Result<Automation> update(App& app, Automation automation) {
    TRY(validate(automation));
    auto s = TRY(state(app));
    return change_list(app, [&](AutomationsState& st, std::vector<Automation>& list) -> Result<Automation> {
        auto it = find(list, automation.id);
        if (it == list.end()) return not_found();
        auto now = st.clock->wall();
        // The creation time and last run come from the stored automation, not from the caller. The
        // last run must be in place before planning, or a slot already answered could be planned
        // again.
        automation.created_at = it->created_at;
        automation.last_run = it->last_run;
        automation.updated_at = format_time(now);
        plan_next_run(automation, now);
        *it = automation;
        return *it;
    });
}

Result<Automation> set_enabled(App& app, std::string const& id, bool enabled) {
    return change_list(app, [&](AutomationsState& st, std::vector<Automation>& list) -> Result<Automation> {
        auto it = find(list, id);
        if (it == list.end()) return not_found();
        auto now = st.clock->wall();
        it->enabled = enabled;
        // Moving the save time forward means that slots which passed while the automation was off
        // are not owed when it is turned on. Turning it off clears the next run through the
        // planning below.
        it->updated_at = format_time(now);
        plan_next_run(*it, now);
        return *it;
    });
}

Result<void> remove(App& app, std::string const& id) {
    TRY(change_list(app, [&](AutomationsState&, std::vector<Automation>& list) -> Result<Automation> {
        auto it = find(list, id);
        if (it == list.end()) return not_found();
        // Moved out before the erase, which invalidates the iterator; change_list wants an
        // automation back, and it is dropped here.
        auto removed = std::move(*it);
        list.erase(it);
        return removed;
    }));
    return ok();
}

}  // namespace orvo::automations
