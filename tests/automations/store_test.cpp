/*
 * Exercises the automations module from its validation rules through planning, storage and
 * templates to the locale-dependent clock text. Rule checks run table rows through one function,
 * while store tests build an AutomationsCore, write automations.json first when the starting state
 * matters, and call init before they list or change anything. The time and zone come from a test
 * clock that has to be set before the call under test, so expected instants can be fixed strings.
 * Store results are checked in memory through list and on disk through parse_file or render_file,
 * since the two must agree after a change. The last test forks a child process per locale.
 */
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "automations/runlog.h"
#include "automations/store.h"
#include "automations/templates.h"
#include "common/unicode.h"
#include "fakes/shell_fakes.h"
#include "fixture.h"
#include "support/processes.h"

namespace orvo::automations {
namespace {

namespace fs = std::filesystem;
using test::AutomationsCore;
using test::sample;
using test::utc;

// Takes its argument by value because validate edits the automation in place: the caller's table
// row stays untouched and the normalised copy is what comes back. TRY leaves early with the error
// when validation refuses.
Result<Automation> validated(Automation a) {
    TRY(validate(a));
    return a;
}

// Refusals are compared by code and full text, since the text is what an owner reads; the second
// half checks the values that are corrected quietly instead of being refused.
TEST(AutomationValidation, RefusesAndNormalises) {
    struct Case {
        std::string name;
        Automation input;
        std::string refusal;  // empty: passes
    };
    // One more than the 20 allowed. The notification carries a title, so the count is the sole
    // reason for refusal.
    std::vector<Action> many(21, NotifyAction{"t", ""});
    Case const cases[] = {
        {"name of 120 passes", sample(std::string(120, 'n')), ""},
        {"name of 121 fails", sample(std::string(120, 'n') + "\u00E9"), "That name is too long (120 characters max)."},
        {"blank name", sample(" \t "), "Give the automation a name."},
        {"no actions", sample("a", IntervalTrigger{5}, {}), "Add at least one action."},
        {"21 actions", sample("a", IntervalTrigger{5}, many), "An automation can have at most 20 actions."},
        {"25:00", sample("a", DailyTrigger{" 25:00", {}}),
         "\" 25:00\" isn't a valid time. Use HH:MM, for example 07:00."},
        {"weekday 0", sample("a", DailyTrigger{"07:00", {3, 0}}), "0 isn't a weekday (use 1 = Monday … 7 = Sunday)."},
        {"interval 0", sample("a", IntervalTrigger{0}), "The interval must be at least 1 minute."},
        {"empty notification", sample("a", IntervalTrigger{5}, {NotifyAction{" ", ""}}),
         "A notification needs a title or some text."},
        {"empty prompt", sample("a", IntervalTrigger{50}, {AskAction{" ", false}}), "Write what Orvo should do."},
        {"long prompt", sample("a", IntervalTrigger{50}, {AskAction{std::string(8001, 'p'), false}}),
         "That prompt is too long (8000 characters max)."},
        {"no app", sample("a", IntervalTrigger{5}, {LaunchAppAction{"  "}}), "Choose which app to open."},
        // Every stored text has a bound: one huge text would make each later change rewrite it.
        {"title of 120 passes", sample("a", IntervalTrigger{5}, {NotifyAction{std::string(119, 't') + "\u00E9", ""}}), ""},
        {"title of 121", sample("a", IntervalTrigger{5}, {NotifyAction{std::string(121, 't'), ""}}),
         "That notification title is too long (120 characters max)."},
        {"title of 1.9 MiB", sample("a", IntervalTrigger{5}, {NotifyAction{std::string(1'990'000, 't'), "b"}}),
         "That notification title is too long (120 characters max)."},
        {"body", sample("a", IntervalTrigger{5}, {NotifyAction{"", std::string(2001, 'b')}}),
         "That notification text is too long (2000 characters max)."},
        {"description", [] { auto a = sample("a"); a.description = std::string(2001, 'd'); return a; }(),
         "That description is too long (2000 characters max)."},
        {"alarm label", sample("a", IntervalTrigger{5}, {AlarmAction{std::string(121, 'l')}}),
         "That alarm label is too long (120 characters max)."},
        {"video title", sample("a", IntervalTrigger{5}, {PlayYoutubeAction{"https://v.example", std::string(301, 'v')}}),
         "That video title is too long (300 characters max)."},
        {"link", sample("a", IntervalTrigger{5}, {OpenUrlAction{"https://x.example/" + std::string(2048, 'p')}}),
         "That link is too long (2048 characters max)."},
        {"app", sample("a", IntervalTrigger{5}, {LaunchAppAction{std::string(501, 'x')}}),
         "That app name is too long (500 characters max)."},
        {"vault entry", sample("a", IntervalTrigger{30}, {EmailBriefingAction{std::string(201, 'e'), 5}}),
         "That vault entry id is too long (200 characters max)."},
        {"huge time is shown clipped", sample("a", DailyTrigger{std::string(100'000, '9'), {}}),
         "\"" + std::string(40, '9') + "\u2026\" isn't a valid time. Use HH:MM, for example 07:00."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = validated(c.input);
        if (c.refusal.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(result) << result.error().text();
        } else {
            // Must stop here on an unexpected pass, because the next lines read error().
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code(), invalid_automation);
            EXPECT_EQ(result.error().text(), c.refusal);
        }
    }

    // Three corrections at once: the name is trimmed, the seconds are dropped, and the days are
    // sorted with duplicates removed, so {7, 1, 1} becomes {1, 7}.
    auto daily = validated(sample("  Trimmed  ", DailyTrigger{"07:05:30", {7, 1, 1}}));
    ASSERT_TRUE(daily);
    EXPECT_EQ(daily->name, "Trimmed");
    EXPECT_EQ(std::get<DailyTrigger>(daily->trigger).time, "07:05");
    EXPECT_EQ(std::get<DailyTrigger>(daily->trigger).days, (std::vector<std::uint8_t>{1, 7}));
    // An empty day list means the whole week and is written out as 1 to 7; a one-digit hour gains
    // its leading zero.
    auto every = validated(sample("a", DailyTrigger{"7:00", {}}));
    EXPECT_EQ(std::get<DailyTrigger>(every->trigger).days, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(std::get<DailyTrigger>(every->trigger).time, "07:00");

    // The lowest interval depends on the actions: 5 minutes passes for a notification in the table
    // above, but an AskAction lifts 10 to 30.
    auto ask = validated(sample("a", IntervalTrigger{10}, {AskAction{"Hi", false}}));
    EXPECT_EQ(std::get<IntervalTrigger>(ask->trigger).minutes, 30u);
    // Too long an interval is lowered rather than refused: 20,000 minutes becomes 10,080, which is
    // 7 × 24 × 60, one week.
    auto long_interval = validated(sample("a", IntervalTrigger{20'000}));
    EXPECT_EQ(std::get<IntervalTrigger>(long_interval->trigger).minutes, 10'080u);
    // A blank vault entry id is stored as no id at all. A count of 0 turns into 15, while 99 is
    // cut to 50, so zero means "unset" and not "fetch nothing".
    auto mail = validated(sample("a", IntervalTrigger{30}, {EmailBriefingAction{" ", 0}, EmailBriefingAction{"x", 99}}));
    EXPECT_EQ(std::get<EmailBriefingAction>(mail->actions[0]).vault_entry_id, std::nullopt);
    EXPECT_EQ(std::get<EmailBriefingAction>(mail->actions[0]).max_emails, 15u);
    EXPECT_EQ(std::get<EmailBriefingAction>(mail->actions[1]).max_emails, 50u);
}

TEST(AutomationValidation, LinkRule) {
    struct Case {
        std::string url;
        bool passes;
    };
    Case const cases[] = {{"example.org/x", false},     {"https://", false},          {"https:///", false},
                          {"HTTPS://Example.org", true}, {" https://a.org/x ", true},  {"https://a.org/a b", false},
                          {"https://a.org/\u00A0x", false}, {"ftp://a.org", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = validated(sample("a", IntervalTrigger{5}, {OpenUrlAction{c.url}}));
        EXPECT_EQ(bool(result), c.passes);
        if (result) {
            EXPECT_EQ(std::get<OpenUrlAction>(result->actions[0]).url, unicode::trim(c.url));
        } else {
            EXPECT_EQ(result.error().text(), "Links must be full web addresses starting with https:// (or http://).");
        }
    }
}

// compute_next_run has no zone parameter, so the zone reaches it through the clock, which must be
// set first and stay alive during the call. A missing next run becomes "none", which lets each
// expectation compare plain strings.
std::string next(Automation a, std::chrono::system_clock::time_point now, std::string const& zone) {
    test::ManualClock clock;
    clock.set_zone(zone);
    return compute_next_run(a, now).value_or("none");
}

TEST(NextRun, DailyTimesInTheLocalZone) {
    // Leaves days empty unless given, which the planner takes as every day even though validate
    // has not filled them in. In the March case 02:30 does not exist in Prague; the run lands on
    // 01:30 UTC, which the local clock shows as 03:30.
    auto at = [](std::string time, std::vector<std::uint8_t> days = {}) {
        return sample("a", DailyTrigger{std::move(time), std::move(days)});
    };
    // 2025-03-30: Prague's clocks go from 02:00 to 03:00; 2025-10-26 from 03:00 back to 02:00.
    EXPECT_EQ(next(at("02:30"), utc(2025, 3, 29, 23, 0), "Europe/Prague"), "2025-03-30T01:30:00.000Z");
    // The clock shows 02:30 twice that night, at 00:30 and again at 01:30 UTC. The first is
    // chosen, so the run is not put off by an hour.
    EXPECT_EQ(next(at("02:30"), utc(2025, 10, 25, 23, 0), "Europe/Prague"), "2025-10-26T00:30:00.000Z");
    // Monday 2026-03-16 07:00 in Prague is 06:00 UTC: at that very instant the run is next week's.
    EXPECT_EQ(next(at("07:00", {1}), utc(2026, 3, 16, 6, 0), "Europe/Prague"), "2026-03-23T06:00:00.000Z");
    // One minute before the slot, today's run is still ahead. Together with the case above this
    // fixes the comparison as strictly later than now.
    EXPECT_EQ(next(at("07:00", {1}), utc(2026, 3, 16, 5, 59), "Europe/Prague"), "2026-03-16T06:00:00.000Z");
    // A time that cannot be parsed yields no run instead of an error, because the planner may meet
    // values that did not pass validate.
    EXPECT_EQ(next(at("bad"), utc(2026, 3, 16, 5, 59), "UTC"), "none");
    auto off = at("07:00");
    off.enabled = false;
    EXPECT_EQ(next(off, utc(2026, 3, 16, 5, 59), "UTC"), "none");
    // A startup trigger is enabled but has no moment on the clock, so there is nothing to plan.
    EXPECT_EQ(next(sample("a", StartupTrigger{}), utc(2026, 3, 16, 5, 59), "UTC"), "none");
    // The 30-minute floor for AskAction applies here as well: the stored 10 minutes was not
    // normalised, yet from 05:00 the run is planned for 05:30 and not 05:10.
    EXPECT_EQ(next(sample("a", IntervalTrigger{10}, {AskAction{"p", false}}), utc(2026, 3, 16, 5, 0), "UTC"),
              "2026-03-16T05:30:00.000Z");
}

std::string file_with(std::vector<Automation> const& list) { return render_file(list); }

// With no automations.json at all, init adds the defaults. They start switched off and without a
// next run, so nothing happens until the owner turns one on.
TEST(AutomationStore, FirstStartWritesTwoDisabledDefaults) {
    AutomationsCore core;
    test::LogCapture logs;
    ASSERT_TRUE(init(core.app()));
    EXPECT_TRUE(logs.contains(log::Level::Info, "first run: adding the default automations (disabled until turned on)"));
    // Read from disk and not through list, to show that the defaults were saved and not merely
    // held in memory.
    auto stored = parse_file(test::read_file(core.file("automations.json")));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0].template_id, "morning-alarm");
    EXPECT_EQ((*stored)[1].template_id, "startup-email-briefing");
    for (auto const& a : *stored) {
        EXPECT_FALSE(a.enabled);
        EXPECT_FALSE(a.next_run);
        // Templates carry ids of the form "template:" plus their name. The stored copies need ids
        // of their own, and generated ones are 36 characters long.
        EXPECT_EQ(a.id.size(), 36u);
        EXPECT_FALSE(a.id.starts_with("template:"));
    }
}

// A file holding an empty list differs from a missing file: the owner has deleted everything, and
// the defaults must not come back at the next start.
TEST(AutomationStore, AnEmptyListStaysAsItIs) {
    AutomationsCore core;
    test::write_file(core.file("automations.json"), "[]");
    auto before = fs::last_write_time(core.file("automations.json"));
    ASSERT_TRUE(init(core.app()));
    EXPECT_EQ(test::read_file(core.file("automations.json")), "[]");
    // Writing the same text again would pass the content check, so the unchanged time stamp is
    // what shows that init did not write.
    EXPECT_EQ(fs::last_write_time(core.file("automations.json")), before);
    EXPECT_TRUE(list(core.app())->empty());
}

TEST(AutomationStore, UnreadableFileIsSetAsideWithAUtcStamp) {
    // A cut-off array counts as unreadable, and so does a valid list behind a byte order mark. A
    // new core for each round keeps the number of copies at one.
    for (std::string content : {"", "[{", "\xEF\xBB\xBF[]"}) {
        AutomationsCore core;
        test::write_file(core.file("automations.json"), content);
        test::LogCapture logs;
        ASSERT_TRUE(init(core.app()));
        std::vector<fs::path> copies;
        for (auto const& entry : fs::directory_iterator(core.data()))
            if (entry.path().filename().string().starts_with("automations.corrupt-")) copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test::read_file(copies[0]), content);
        auto name = copies[0].filename().string();
        EXPECT_TRUE(name.ends_with(".json")) << name;
        // Compares lengths alone, which checks the shape of the stamp without depending on the
        // moment of the run.
        EXPECT_EQ(name.size(), std::string("automations.corrupt-YYYYMMDD-HHMMSS.json").size()) << name;
        EXPECT_TRUE(logs.contains(log::Level::Error, "kept a copy as " + copies[0].string()));
        // Once the damaged file is out of the way, init goes on as at a first start, so both
        // memory and disk hold the two defaults.
        EXPECT_EQ(list(core.app())->size(), 2u);
        EXPECT_EQ(parse_file(test::read_file(core.file("automations.json")))->size(), 2u);
    }
}

// The unreadable file is the owner's only copy: it survives every change until it can be moved away.
TEST(AutomationStore, FileThatCannotBeSetAsideSurvivesChanges) {
    AutomationsCore core;
    std::string const damaged = "[{\"id\":\"precious\",";
    test::write_file(core.file("automations.json"), damaged);
    bool may_move = false;
    // Stands in for the step that moves a damaged file away; nullopt reports that it could not.
    // may_move is captured by reference, so the callback handed to init can start succeeding
    // later, when create calls on it again.
    auto set_aside = [&](fs::path const& path) -> std::optional<fs::path> {
        if (!may_move) return std::nullopt;
        auto target = path.parent_path() / "automations.corrupt-test.json";
        fs::rename(path, target);
        return target;
    };
    test::LogCapture logs;
    // Start-up succeeds even though the file stays where it is: the list is then the two defaults,
    // held in memory only.
    ASSERT_TRUE(init(core.app(), set_aside));
    EXPECT_TRUE(logs.contains(log::Level::Error, "automations.json could not be read ("));
    EXPECT_EQ(list(core.app())->size(), 2u);
    auto first = list(core.app())->front().id;
    // Saving any of these changes would overwrite the damaged file, so all three are refused, and
    // neither the file nor the list in memory may differ afterwards.
    EXPECT_FALSE(create(core.app(), sample()));
    EXPECT_FALSE(set_enabled(core.app(), first, true));
    EXPECT_FALSE(remove(core.app(), first));
    EXPECT_EQ(test::read_file(core.file("automations.json")), damaged);
    EXPECT_EQ(list(core.app())->size(), 2u);

    // No restart is needed: the next change tries the move again before it writes. The new file
    // then holds three entries, the two defaults from memory and the one just created.
    may_move = true;
    ASSERT_TRUE(create(core.app(), sample()));
    EXPECT_EQ(test::read_file(core.data() / "automations.corrupt-test.json"), damaged);
    EXPECT_EQ(parse_file(test::read_file(core.file("automations.json")))->size(), 3u);
}

TEST(AutomationStore, NextRunsAndMissedRunsAtStartUp) {
    AutomationsCore core;
    auto now = utc(2026, 3, 16, 12, 0);
    // Must come before init, which plans from the clock's present time.
    core.clock().set_wall(now);
    // Saved yesterday; today's slot was five or fifteen minutes ago, whatever the stored next run says.
    auto daily = [&](std::string id, std::chrono::minutes late) {
        auto a = sample(id, DailyTrigger{format_local(now - late, "%H:%M"), {1, 2, 3, 4, 5, 6, 7}});
        a.id = id;
        a.updated_at = format_time(now - std::chrono::hours(24));
        a.next_run = "2026-03-19T11:00:00.000Z";
        return a;
    };
    // Five hours overdue, yet an interval has no fixed slot to miss: its stored time is kept as it
    // is and nothing is logged for it.
    auto interval = sample("interval", IntervalTrigger{60});
    interval.id = "interval";
    interval.next_run = format_time(now - std::chrono::hours(5));
    auto disabled = sample("disabled", IntervalTrigger{60});
    disabled.id = "disabled";
    disabled.enabled = false;
    disabled.next_run = format_time(now);
    test::write_file(core.file("automations.json"),
                     file_with({daily("five", std::chrono::minutes(5)), daily("fifteen", std::chrono::minutes(15)),
                                interval, disabled}));
    ASSERT_TRUE(init(core.app()));
    auto stored = *list(core.app());
    // Five minutes late is still within the window, so the next run is 11:55, already past, and is
    // left for the first tick to pick up.
    EXPECT_EQ(stored[0].next_run, format_time(now - std::chrono::minutes(5)));
    // Fifteen minutes late is outside the window: today's 11:45 is given up and logged as skipped,
    // and tomorrow's slot is planned.
    EXPECT_EQ(stored[1].next_run, "2026-03-17T11:45:00.000Z");
    EXPECT_EQ(stored[2].next_run, interval.next_run);
    // A disabled automation may not keep a next run, so the stored one is cleared.
    EXPECT_EQ(stored[3].next_run, std::nullopt);
    // The corrected times are also written back, so the file matches the list in memory.
    EXPECT_EQ(test::read_file(core.file("automations.json")), render_file(stored));
    auto logs = *runlog::newest(core.app(), std::nullopt);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].automation_id, "fifteen");
    EXPECT_EQ(logs[0].status, "skipped");
    EXPECT_EQ(logs[0].message, "Missed the 03/16 11:45 run while Orvo wasn't running.");
    EXPECT_FALSE(logs[0].details);
    // The whole start-up pass announces itself once, however many automations it changed.
    EXPECT_EQ(core.events().named(changed_event).size(), 1u);
}

// After a week off, the stored next run is a week old: today's slot within its window is planned for the first
// tick; one past its window is the missed run, named by its date, told as the scheduler tells a missed alarm,
// and the next run is tomorrow's.
TEST(AutomationStore, AStartAfterAWeekOffPlansFromNow) {
    struct Case {
        char const* name;
        std::chrono::minutes after_slot;
        char const* next_run;
        char const* missed;  // none: nothing logged
    };
    // The slot is 12:24. At 12:28 it is still planned for today; at 12:54 it has been missed and
    // the next one is tomorrow at 12:24. In neither row does the stored time of 9 March survive or
    // get reported.
    Case const cases[] = {
        {"four minutes after today's slot", std::chrono::minutes(4), "2026-03-16T12:24:00.000Z", nullptr},
        {"half an hour after it", std::chrono::minutes(30), "2026-03-17T12:24:00.000Z",
         "Missed the 03/16 12:24 run while Orvo wasn't running."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AutomationsCore core;
        core.clock().set_wall(utc(2026, 3, 16, 12, 24) + c.after_slot);
        auto a = sample("Alarm", DailyTrigger{"12:24", {}}, {AlarmAction{"A"}});
        a.id = "alarm";
        a.next_run = "2026-03-09T12:24:00.000Z";
        a.last_run = AutomationRun{"2026-03-08T12:24:03.000Z", "success", "", 10, std::nullopt};
        test::write_file(core.file("automations.json"), file_with({a}));
        // Has to be in place before init, since the missed alarm is announced from there. The test
        // keeps its own shared pointer to read what was shown.
        auto notifier = std::make_shared<test::RecordingNotifier>();
        core.app().state().manage<platform::Notifier>(notifier);
        ASSERT_TRUE(init(core.app()));
        EXPECT_EQ(list(core.app())->front().next_run, c.next_run);
        auto logs = *runlog::newest(core.app(), std::nullopt);
        if (!c.missed) {
            EXPECT_TRUE(logs.empty());
            EXPECT_TRUE(notifier->all().empty());
        } else {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].message, c.missed);
            using Shown = std::vector<std::pair<std::string, std::string>>;
            // The log entry is there when init returns, but the notification may arrive a little
            // later, so it is polled for. Comparing the whole list also rules out a second
            // notification.
            EXPECT_TRUE(test::eventually([&] { return notifier->all() == Shown{{"Missed alarm: Alarm", c.missed}}; }))
                << notifier->all().size() << " notifications";
        }
    }
}

// Times outside what the clock holds (a damaged file's year 1013 or 9999) are read as no time: the next run is
// planned afresh and no run counts as missed or as answering a slot.
TEST(AutomationStore, TimesTheClockCannotHoldReadAsNone) {
    AutomationsCore core;
    auto now = utc(2026, 3, 16, 12, 0);
    core.clock().set_wall(now);
    std::vector<Automation> stored;
    // The same text serves as id, next run and last run. Where system_clock counts nanoseconds in
    // 64 bits it spans roughly the years 1677 to 2262, and converting either of these years would
    // overflow.
    for (auto const* at : {"1013-03-16T11:00:00.000Z", "9999-03-16T11:00:00.000Z"}) {
        auto a = sample(at, DailyTrigger{"13:00", {}});
        a.id = at;
        a.next_run = at;
        a.last_run = AutomationRun{at, "success", "", 0, std::nullopt};
        stored.push_back(a);
    }
    test::write_file(core.file("automations.json"), file_with(stored));
    ASSERT_TRUE(init(core.app()));
    // At 12:00 the 13:00 slot is still an hour off, so both automations are planned for today as
    // if they had no stored times.
    for (auto const& a : *list(core.app())) EXPECT_EQ(a.next_run, "2026-03-16T13:00:00.000Z") << a.id;
    EXPECT_TRUE(runlog::newest(core.app(), std::nullopt)->empty());
    EXPECT_EQ(read_time("1013-03-16T11:00:00.000Z"), std::nullopt);
    EXPECT_EQ(read_time("2026-03-16T13:00:00.000Z"), utc(2026, 3, 16, 13, 0));
}

TEST(AutomationStore, CreateUpdateSwitchAndDelete) {
    AutomationsCore core;
    test::write_file(core.file("automations.json"), "[]");
    ASSERT_TRUE(init(core.app()));
    auto a = sample("First");
    a.id = "mine";
    // The caller's id is free and usable, so it is kept.
    auto created = create(core.app(), a);
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_EQ(created->id, "mine");
    EXPECT_EQ(created->created_at, format_time(core.clock().wall()));
    EXPECT_EQ(created->next_run, format_time(core.clock().wall() + std::chrono::hours(1)));
    // Four ids that are replaced by a generated one instead of being refused: one already taken,
    // one with the template prefix, a blank one and one of 201 characters.
    for (std::string const& id : std::vector<std::string>{"mine", "template:focus-break", " ", std::string(201, 'i')}) {
        auto b = sample("Other");
        b.id = id;
        auto made = create(core.app(), b);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->id.size(), 36u) << id;
    }
    // One event per successful create, 1 + 4 = 5, and none from init, which had nothing to change.
    // The payload is the full list and not just the changed entry.
    ASSERT_EQ(core.events().named(changed_event).size(), 5u);
    EXPECT_EQ(core.events().named(changed_event).back().payload.size(), 5u);

    // Moves time on so that updated_at can be told apart from created_at.
    core.clock().advance(std::chrono::minutes(3));
    auto changed = *created;
    changed.name = "Renamed";
    // created_at and last_run belong to the store. Values sent by a caller are dropped, or an
    // outdated copy from the UI could rewrite the history.
    changed.created_at = "ignored";
    changed.last_run = AutomationRun{"x", "success", "m", 1, std::nullopt};
    auto updated = update(core.app(), changed);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->created_at, created->created_at);
    EXPECT_FALSE(updated->last_run);
    EXPECT_EQ(updated->updated_at, format_time(core.clock().wall()));

    // Switching off also clears the planned run, so no tick can find it due.
    auto off = set_enabled(core.app(), "mine", false);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->next_run);
    auto unknown = sample();
    unknown.id = "nope";
    EXPECT_EQ(update(core.app(), unknown).error().text(), "That automation was not found");
    EXPECT_EQ(remove(core.app(), "nope").error().code(), "not_found");
    ASSERT_TRUE(remove(core.app(), "mine"));
    EXPECT_EQ(list(core.app())->size(), 4u);
    EXPECT_EQ(parse_file(test::read_file(core.file("automations.json")))->size(), 4u);
}

TEST(AutomationStore, FailedWriteChangesNothing) {
    AutomationsCore core;
    test::write_file(core.file("automations.json"), "[]");
    ASSERT_TRUE(init(core.app()));
    auto created = *create(core.app(), sample("Kept"));
    // A folder in the file's place makes the rename fail.
    fs::remove(core.file("automations.json"));
    fs::create_directories(core.file("automations.json") / "blocker");
    // Drops the event sent by create, so that an empty list below means the failed update sent
    // none.
    core.events().clear();
    auto changed = created;
    changed.name = "Lost";
    auto updated = update(core.app(), changed);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().code(), "io");
    // The list in memory takes over a change only if it reached the disk; otherwise it would show
    // a name that is gone after a restart.
    EXPECT_EQ(list(core.app())->front().name, "Kept");
    EXPECT_TRUE(core.events().named(changed_event).empty());
}

TEST(AutomationStore, OperationsBeforeStartUp) {
    AutomationsCore core;
    EXPECT_EQ(list(core.app()).error().code(), "not_ready");
    EXPECT_EQ(create(core.app(), sample()).error().code(), "not_ready");
    // Validation comes before the readiness check, so a blank name is reported as such even
    // without a loaded store.
    EXPECT_EQ(create(core.app(), sample(" ")).error().code(), invalid_automation);
}

TEST(AutomationTemplates, FiveTemplatesInOrder) {
    auto list = templates(utc(2026, 1, 1, 0, 0));
    std::vector<std::string> ids;
    for (auto const& t : list) {
        ids.push_back(*t.template_id);
        EXPECT_EQ(t.id, "template:" + *t.template_id);
        EXPECT_FALSE(t.enabled || t.last_run || t.next_run);
        // validate edits its argument, so it works on a copy and the original stays available for
        // the comparison.
        auto copy = t;
        EXPECT_TRUE(validate(copy)) << t.name;
        // Equal text means validation corrected nothing: what a template shows is exactly what is
        // stored when it is added.
        EXPECT_EQ(render_file({copy}), render_file({t})) << "templates are stored as built";
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"morning-alarm", "startup-email-briefing", "daily-project-digest",
                                             "focus-break", "evening-wind-down"}));
}

TEST(AutomationTemplates, SavedTemplatesGetTheirOwnIdsAndRuns) {
    AutomationsCore core;
    core.clock().set_wall(utc(2026, 3, 16, 12, 0));
    test::write_file(core.file("automations.json"), "[]");
    ASSERT_TRUE(init(core.app()));
    auto list = templates(core.clock().wall());
    // Index 3 is focus-break in the order fixed by the test above. It is still disabled, so its
    // 90-minute interval gives no next run, and template_id keeps the link to its origin.
    auto focus = *create(core.app(), list[3]);
    EXPECT_EQ(std::get<IntervalTrigger>(focus.trigger).minutes, 90u);
    EXPECT_FALSE(focus.next_run);
    EXPECT_EQ(focus.template_id, "focus-break");
    auto digest = list[2];
    // Enabled before it is created, so it is planned at once, for 18:00 on the same day.
    digest.enabled = true;
    EXPECT_EQ(create(core.app(), digest)->next_run, "2026-03-16T18:00:00.000Z");
}


// The alarm's notifications write times and dates as the C library's locale does (GTK sets LC_TIME from the
// environment): a 12-hour locale's "%r" gives "8:58 PM", a 24-hour one "20:58".
TEST(AutomationClock, TheLocalesClockAndDateOrder) {
    struct Case {
        char const* time_format;
        char const* am_pm_format;
        char const* pattern;
    };
    // Seconds go together with the separator before them, and 12-hour forms lose the leading zero
    // of the hour. "%r" is replaced by the am/pm format first: "%I:%M:%S %p" becomes "%-I:%M %p".
    // With no format at all, the 24-hour form is used.
    for (auto const& c : {Case{"%r", "%I:%M:%S %p", "%-I:%M %p"},          // en_US
                          Case{"%T", "%I:%M:%S %p", "%H:%M"},              // en_GB, de_DE
                          Case{"%H:%M:%S", "", "%H:%M"},                   // C
                          Case{"%l:%M:%S %p %Z", "", "%-I:%M %p %Z"},       // a form with a zone
                          Case{"%H時%M分%S秒", "%p%I時%M分%S秒", "%H時%M分"},  // ja_JP
                          Case{"%p %I:%M:%S", "", "%p %-I:%M"},            // ko_KR
                          Case{"", "", "%H:%M"}})
        EXPECT_EQ(clock_pattern(c.time_format, c.am_pm_format), c.pattern) << c.time_format;

    // The year is removed with its separator wherever it stands, and the order of day and month is
    // kept. The short forms "%D" and "%F" are spelled out first, so "%F" gives "%m-%d".
    for (auto const& [date_format, pattern] : std::initializer_list<std::pair<char const*, char const*>>{
             {"%m/%d/%Y", "%m/%d"},   // en_US
             {"%d/%m/%y", "%d/%m"},   // en_GB
             {"%d.%m.%Y", "%d.%m"},   // de_DE
             {"%D", "%m/%d"},         // C
             {"%F", "%m-%d"},         // ISO forms
             {"%Y年%m月%d日", "%m月%d日"},  // ja_JP
             {"%e %B %Y", "%e %B"},
             {"", "%d.%m."}})
        EXPECT_EQ(date_pattern(date_format), pattern) << date_format;

    // The C locale this test runs in counts 24 hours and puts the month first.
    auto const evening = date::sys_days{date::year{2026} / 12 / 29} + std::chrono::hours(20) + std::chrono::minutes(58);
    test::ManualClock clock;
    EXPECT_EQ(local_clock_time(evening), "20:58");
    // New York is five hours behind UTC in December, so 20:58 becomes 15:58 on the same date.
    clock.set_zone("America/New_York");
    EXPECT_EQ(local_clock_time(evening), "15:58");
    EXPECT_EQ(local_date_time(evening), "12/29 15:58");
}

// The same in the locales an owner runs, compiled for the test from the system's locale sources (where
// localedef and its sources are installed); the formats are the C library's own. Each locale is read in a
// child process: glibc's newlocale keeps the LOCPATH it parsed for good, which the leak check would report.
std::string written_in(fs::path const& folder, std::string const& name, std::chrono::system_clock::time_point when) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    auto child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::setenv("LOCPATH", folder.c_str(), 1);
        // Sent as it is when the locale cannot be loaded, so the failed comparison names the
        // cause.
        std::string text = "no locale";
        if (locale_t locale = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0))) {
            ::uselocale(locale);
            text = local_clock_time(when) + " | " + local_date_time(when);
        }
        // The child leaves through _exit, which skips exit handlers and the rest of the test run
        // that it inherited from the fork.
        auto written = ::write(out[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    // The parent's copy of the write end has to be closed by now, or read would wait forever
    // instead of returning 0 once the child is gone.
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST(AutomationClock, FollowsACompiledLocale) {
    // The process id in the name keeps test processes running side by side out of each other's
    // folders.
    auto folder = fs::temp_directory_path() / ("orvo-locales-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto const evening = date::sys_days{date::year{2026} / 12 / 29} + std::chrono::hours(20) + std::chrono::minutes(58);
    test::ManualClock clock;  // holds the zone at UTC
    int compiled = 0;
    for (auto const& [name, text] : std::initializer_list<std::pair<char const*, char const*>>{
             {"en_US", "8:58 PM | 12/29 8:58 PM"}, {"en_GB", "20:58 | 29/12 20:58"}, {"de_DE", "20:58 | 29.12 20:58"}}) {
        // The output folder is named like the locale, "en_US.UTF-8" for instance, because glibc
        // looks up that name below LOCPATH.
        auto command = "localedef -i " + std::string(name) + " -f UTF-8 '" + (folder / name).string() +
                       ".UTF-8' >/dev/null 2>&1";
        // A locale that will not compile is passed over, and the remaining ones are still checked.
        if (std::system(command.c_str()) != 0) continue;
        ++compiled;
        EXPECT_EQ(written_in(folder, std::string(name) + ".UTF-8", evening), text) << name;
    }
    // Has to come before the skip, because GTEST_SKIP returns from the test and would leave the
    // folder behind.
    fs::remove_all(folder);
    if (compiled == 0) GTEST_SKIP() << "localedef cannot compile a locale here";
}

}  // namespace
}  // namespace orvo::automations
