/*
 * Builds the ready-made automations from fixed text. Each one goes through template_automation,
 * which fills the common fields, so an entry differs from the others just in its names, trigger
 * and actions. templates() gives the list with "template:" ids, while default_automations() builds
 * two of the same entries and gives them ids of their own. The caller passes `now`, so one list
 * carries one time stamp, and nothing here reads the clock or touches the store.
 */
#include "automations/templates.h"

#include "automations/store.h"
#include "common/uuid.h"

namespace orvo::automations {
namespace {

// The list holds all seven weekday numbers, so the time of day is a slot on every date.
DailyTrigger every_day(std::string time) { return DailyTrigger{std::move(time), {1, 2, 3, 4, 5, 6, 7}}; }

constexpr char const* digest_prompt =
    "Give me a short end-of-day digest of my projects. For each active project list the open tasks (high priority "
    "and overdue first) and anything due tomorrow, then suggest the three most important things to focus on next. "
    "Read the projects with your Orvo project tools.";

Automation startup_email_template(std::chrono::system_clock::time_point now) {
    return template_automation(
        "startup-email-briefing", "Email briefing on startup",
        "When Orvo starts, it reads your new email (read-only) and tells you what needs attention.", StartupTrigger{},
        {EmailBriefingAction{std::nullopt, 15}}, now);
}

}  // namespace

Automation template_automation(std::string const& template_id, std::string name, std::string description,
                               Trigger trigger, std::vector<Action> actions, std::chrono::system_clock::time_point now) {
    Automation a;
    // "focus-break" becomes the id "template:focus-break", while template_id below keeps the bare
    // "focus-break".
    a.id = "template:" + template_id;
    a.name = std::move(name);
    a.description = std::move(description);
    // compute_next_run answers none for a disabled automation, so no next run has to be planned
    // here.
    a.enabled = false;
    a.trigger = std::move(trigger);
    a.actions = std::move(actions);
    // Both times get the same string from a single format_time call, so a new entry has equal
    // creation and update times.
    a.created_at = a.updated_at = format_time(now);
    a.template_id = template_id;
    return a;
}

Automation morning_alarm_template(std::chrono::system_clock::time_point now) {
    return template_automation(
        "morning-alarm", "Morning alarm",
        "Wakes you at 7:00 every day with an alarm, then plays \"Here Comes the Sun\" by The Beatles.",
        every_day("07:00"),
        {AlarmAction{"Good morning"},
         PlayYoutubeAction{"https://www.youtube.com/watch?v=KQetemT1sWc", "Here Comes the Sun \u2014 The Beatles"}},
        now);
}

std::vector<Automation> templates(std::chrono::system_clock::time_point now) {
    // The order here is the order of the returned list. The 90 minutes of the focus break lie
    // above interval_floor, which is 1 for an automation without an assistant or e-mail action.
    return {morning_alarm_template(now), startup_email_template(now),
            template_automation("daily-project-digest", "Daily project digest",
                                "Every evening at 18:00, a short summary of open tasks across your projects.",
                                every_day("18:00"), {AskAction{digest_prompt, false}}, now),
            template_automation("focus-break", "Focus break reminder",
                                "Every 90 minutes, a gentle reminder to stand up and take a short break.",
                                IntervalTrigger{90},
                                {NotifyAction{"Time for a short break",
                                              "You've been at it for 90 minutes. Stand up, stretch and drink some water."}},
                                now),
            template_automation("evening-wind-down", "Evening wind-down",
                                "At 21:30, a nudge to wrap up the day and step away from the screen.",
                                every_day("21:30"),
                                {NotifyAction{"Time to wind down",
                                              "Wrap up for today: note tomorrow's top task and step away from the screen."}},
                                now)};
}

std::vector<Automation> default_automations(std::chrono::system_clock::time_point now) {
    std::vector<Automation> list{morning_alarm_template(now), startup_email_template(now)};
    // Replaces the "template:" id with a unique one, so that a stored automation never shares its
    // id with the template it came from. template_id stays, and still tells which template that
    // was.
    for (auto& automation : list) automation.id = uuid_v4();
    return list;
}

}  // namespace orvo::automations
